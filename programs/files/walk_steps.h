#ifndef IBS_FILES_WALK_STEPS_H
#define IBS_FILES_WALK_STEPS_H

// The step of walk_folder that is the same on every system; each system's folder.cpp lists
// with its own calls.

#include "programs/files/folder.h"

#include <memory>
#include <string>
#include <vector>

// The entry of a folder at path (relative beneath the root, key, in parent) that could not
// be listed, and why.
WalkEntry unreadable_folder(const std::string &path, const std::string &relative,
                            const FileKey &key, std::shared_ptr<const WalkedFolder> parent,
                            const std::string &why);

// Ends a walk over what it listed, found: the root's own failure (an entry with an empty
// relative path, the last listed), or every entry appended to entries in byte order of its
// relative path.
ibs_status end_walk(std::vector<WalkEntry> &found, std::vector<WalkEntry> &entries,
                    ibs_error &error);

#endif
