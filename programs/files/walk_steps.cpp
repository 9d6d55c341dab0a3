/*
 * Builds the entry that stands for an unlistable folder, and ends a walk in one refusal or a
 * sorted list.
 */
#include "programs/files/walk_steps.h"

#include <algorithm>
#include <utility>

WalkEntry unreadable_folder(const std::string &path, const std::string &relative,
                            const FileKey &key, std::shared_ptr<const WalkedFolder> parent,
                            const std::string &why)
{
    WalkEntry entry;
    entry.path = path;
    entry.relative = relative;
    entry.kind = EntryKind::folder;
    entry.key = key;
    entry.folder = std::move(parent);
    entry.unreadable = why;
    return entry;
}

ibs_status end_walk(std::vector<WalkEntry> &found, std::vector<WalkEntry> &entries,
                    ibs_error &error)
{
    // A root that cannot be listed adds its entry and stops the walk, so checking the last is
    // enough; entries stays untouched.
    if (!found.empty() && found.back().relative.empty())
        return refuse(error, IBS_FAILURE, found.back().unreadable);
    // Bytes decide, so a-b sorts before a/b ('-' is below '/') and can come between folder a and
    // its contents.
    std::sort(found.begin(), found.end(),
              [](const WalkEntry &a, const WalkEntry &b) { return a.relative < b.relative; });
    for (WalkEntry &entry : found)
        entries.push_back(std::move(entry));
    return IBS_OK;
}
