#include "programs/files/error.h"

#include <cstring>

ibs_status refuse(ibs_error &error, ibs_status status, const std::string &why)
{
    constexpr std::size_t room = sizeof error.reason - 1;
    constexpr char cut[] = "...";
    constexpr std::size_t cut_size = sizeof cut - 1;
    std::size_t kept = why.size();
    if (kept > room) {
        // A byte in the middle of a character would leave a line that is not text, which a
        // Windows console would not show at all.
        kept = room - cut_size;
        while (kept > 0 && (static_cast<unsigned char>(why[kept]) & 0xc0U) == 0x80)
            --kept;
    }
    std::memcpy(error.reason, why.data(), kept);
    if (kept < why.size()) {
        std::memcpy(error.reason + kept, cut, cut_size);
        kept += cut_size;
    }
    error.reason[kept] = '\0';
    return status;
}
