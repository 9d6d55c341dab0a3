#ifndef IBS_CORE_TEXT_H
#define IBS_CORE_TEXT_H

// Text as every part of ibs reads and prints it: UTF-8 decoded by RFC 3629, the characters
// that could forge a line or hide a name, a text's printable form and bytes as hex.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code point of the UTF-8 character at text[at], and its length in bytes; length 0
// when the bytes there are not valid UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence).
struct Decoded {
    std::uint32_t code = 0;
    std::size_t length = 0;
};
Decoded decode_utf8(std::string_view text, std::size_t at);

// True when text is valid UTF-8 (file names on the command line must be).
bool valid_utf8(std::string_view text);

// Characters that could forge a line or hide a name: controls, line and paragraph
// separators, invisible and bidirectional marks.
bool forges_or_hides(std::uint32_t code);

// The text as it may be printed: each byte that is not part of valid UTF-8, and each byte
// of a character that forges_or_hides, as \xNN; a backslash as \\.
std::string escape_text(std::string_view text);

// The bytes' lowercase hex digits, two a byte.
std::string to_hex(const unsigned char *bytes, std::size_t count);

#endif
