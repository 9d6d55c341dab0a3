#ifndef IBS_FILES_POSIX_WALKED_FOLDER_H
#define IBS_FILES_POSIX_WALKED_FOLDER_H

// What the POSIX halves of folder.h and output.h share: a walked folder opened again from
// its root, a part at a time, none through a link, each the folder that the walk saw.

#include "programs/files/descriptor.h"
#include "programs/files/folder.h"

// The folder that holds entry, opened to be worked in relative to it. IBS_FAILURE, with
// its reason, when it cannot be, or is no longer the folder that the walk saw.
ibs_status open_walked_folder(const WalkEntry &entry, ScopedFd &folder, ibs_error &error);

#endif
