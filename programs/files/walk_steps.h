#ifndef IBS_FILES_WALK_STEPS_H
#define IBS_FILES_WALK_STEPS_H

// The step of walk_folder that is the same on every system; each system's folder.cpp lists
// with its own calls.

#include "programs/files/folder.h"

#include <vector>

// Ends a walk over what it listed, found: the root's own failure (an entry with an empty
// relative path, the last listed), or every entry appended to entries in byte order of its
// relative path.
ibs_status end_walk(std::vector<WalkEntry> &found, std::vector<WalkEntry> &entries,
                    ibs_error &error);

#endif
