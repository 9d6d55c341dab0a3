#include "programs/files/walk_steps.h"

#include <algorithm>
#include <utility>

ibs_status end_walk(std::vector<WalkEntry> &found, std::vector<WalkEntry> &entries,
                    ibs_error &error)
{
    if (!found.empty() && found.back().relative.empty())
        return refuse(error, IBS_FAILURE, found.back().unreadable);
    std::sort(found.begin(), found.end(),
              [](const WalkEntry &a, const WalkEntry &b) { return a.relative < b.relative; });
    for (WalkEntry &entry : found)
        entries.push_back(std::move(entry));
    return IBS_OK;
}
