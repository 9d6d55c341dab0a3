// The identity check and the escaping of what is printed. An identity that is kept is
// valid UTF-8 by RFC 3629's own grammar (written here as its table of byte ranges, apart
// from the decoder that the check uses) and is printed as it is, its backslashes doubled;
// whatever the text, the printed form holds no character that an identity may not, and
// tells the text's bytes exactly.

#include "core/text.h"
#include "library/profile/profile.h"

#include "fuzz/promise.h"

#include <string_view>

namespace {

// RFC 3629, section 4: a lead byte's range, the sequence's length and its second byte's
// range (every later byte is 80 to BF).
struct Sequence {
    unsigned char lead_low;
    unsigned char lead_high;
    unsigned char length;
    unsigned char second_low;
    unsigned char second_high;
};

constexpr Sequence grammar[] = {
    {0x00, 0x7f, 1, 0x00, 0x00}, {0xc2, 0xdf, 2, 0x80, 0xbf}, {0xe0, 0xe0, 3, 0xa0, 0xbf},
    {0xe1, 0xec, 3, 0x80, 0xbf}, {0xed, 0xed, 3, 0x80, 0x9f}, {0xee, 0xef, 3, 0x80, 0xbf},
    {0xf0, 0xf0, 4, 0x90, 0xbf}, {0xf1, 0xf3, 4, 0x80, 0xbf}, {0xf4, 0xf4, 4, 0x80, 0x8f},
};

// The length of the valid sequence at text[at], or 0.
std::size_t sequence_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    for (const Sequence &row : grammar) {
        if (byte(0) < row.lead_low || byte(0) > row.lead_high)
            continue;
        if (at + row.length > text.size())
            return 0;
        if (row.length > 1 && (byte(1) < row.second_low || byte(1) > row.second_high))
            return 0;
        for (std::size_t k = 2; k < row.length; ++k) {
            if (byte(k) < 0x80 || byte(k) > 0xbf)
                return 0;
        }
        return row.length;
    }
    return 0;
}

bool utf8_by_grammar(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_at(text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads escape_text's form back: \\ and \xNN (lowercase hex), every other byte as it is;
// false for anything else after a backslash.
bool unescaped(std::string_view shown, std::string &text)
{
    for (std::size_t at = 0; at < shown.size(); ++at) {
        if (shown[at] != '\\') {
            text += shown[at];
        } else if (at + 1 < shown.size() && shown[at + 1] == '\\') {
            text += '\\';
            at += 1;
        } else if (at + 3 < shown.size() && shown[at + 1] == 'x' && hex_digit(shown[at + 2]) >= 0
                   && hex_digit(shown[at + 3]) >= 0) {
            text += static_cast<char>(hex_digit(shown[at + 2]) * 16 + hex_digit(shown[at + 3]));
            at += 3;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view id(reinterpret_cast<const char *>(data), size);
    const Status checked = check_identity(id);
    const bool kept = checked.ok();
    if (!kept)
        require_reason(checked);
    require(valid_utf8(id) == utf8_by_grammar(id), "valid UTF-8 is RFC 3629's");
    require(!kept || valid_utf8(id), "an identity is valid UTF-8");

    const std::string shown = escape_text(id);
    require(!kept || shown == with_backslashes_doubled(id), "an identity is printed as it is");
    require(valid_utf8(shown), "what is printed is valid UTF-8");
    // Between two letters, so that white space at an end, which is printed as it is, does
    // not count.
    if (shown.size() + 2 <= max_identity_bytes)
        require(check_identity("x" + shown + "x").ok(),
                "what is printed holds no character to hide");
    std::string back;
    require(unescaped(shown, back) && back == id, "what is printed tells the bytes exactly");
    return 0;
}
