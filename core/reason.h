#ifndef IBS_CORE_REASON_H
#define IBS_CORE_REASON_H

// A failure's one-line reason as ibs_error holds it, written alike by the library's calls
// and by the programs' own.

#include <cstddef>
#include <cstring>
#include <string_view>

// Writes why into reason with its NUL; should it not fit, it is cut where a character
// begins and ends in "...": a byte in the middle of a character would leave a line that is
// not text, which a Windows console would not show at all.
template <std::size_t Size> void write_reason(char (&reason)[Size], std::string_view why) noexcept
{
    constexpr std::size_t room = Size - 1;
    constexpr std::string_view cut = "...";
    std::size_t kept = why.size();
    if (kept > room) {
        kept = room - cut.size();
        while (kept > 0 && (static_cast<unsigned char>(why[kept]) & 0xc0U) == 0x80)
            --kept;
    }
    std::memcpy(reason, why.data(), kept);
    if (kept < why.size()) {
        std::memcpy(reason + kept, cut.data(), cut.size());
        kept += cut.size();
    }
    reason[kept] = '\0';
}

#endif
