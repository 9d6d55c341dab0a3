#ifndef IBS_FILES_WINDOWS_WALKED_FOLDER_H
#define IBS_FILES_WINDOWS_WALKED_FOLDER_H

// What the Windows halves of folder.h and output.h share: a walked folder and each above
// it opened again, none through a reparse point, each the folder that the walk saw, and
// held so that none can be renamed while the file beneath them is opened or written.

#include "programs/files/folder.h"
#include "programs/files/windows/handle.h"

#include <string>
#include <vector>

// The folders that hold entry, held in held; path is the name of entry's own folder.
// IBS_FAILURE, with its reason, when one cannot be opened or is no longer the one seen.
ibs_status hold_walked_folder(const WalkEntry &entry, std::vector<ScopedHandle> &held,
                              std::string &path, ibs_error &error);

#endif
