/*
 * Reads byte strings one UTF-8 character at a time. decode_utf8 does the checking, and the length
 * it returns drives both loops: valid_utf8 gives up at the first zero length, while escape_text
 * escapes that single byte and goes on. The lead byte is read before the bounds check, so at must
 * be below text.size(), as both loops ensure.
 */
#include "core/text.h"

Decoded decode_utf8(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80)
        return {lead, 1};
    // 0x80 to 0xbf only continue a character, and 0xc0 and 0xc1 could only start overlong forms.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1fU, minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0fU, minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07U, minimum = 0x10000;
    } else {
        return {};
    }
    if (at + length > text.size())
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0U) != 0x80)
            return {};
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        code = (code << 6U) | (byte(k) & 0x3fU);
    }
    // Some lead bytes still admit bad values: e0 80 80 is an overlong 0, f4 90 80 80 is 0x110000.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return {};
    return {code, length};
}

bool valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decode_utf8(text, at);
        if (c.length == 0)
            return false;
        at += c.length;
    }
    return true;
}

bool forges_or_hides(std::uint32_t code)
{
    return code <= 0x1f || (code >= 0x7f && code <= 0x9f) || code == 0x61c
           || (code >= 0x200b && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e)
           || (code >= 0x2060 && code <= 0x206f) || code == 0xfeff;
}

std::string to_hex(const unsigned char *bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * count);
    for (std::size_t k = 0; k < count; ++k) {
        hex += digits[bytes[k] >> 4U];
        hex += digits[bytes[k] & 0x0fU];
    }
    return hex;
}

std::string escape_text(std::string_view text)
{
    std::string out;
    const auto escape_byte = [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        out += "\\x";
        out += to_hex(&byte, 1);
    };
    for (std::size_t at = 0; at < text.size();) {
        const Decoded c = decode_utf8(text, at);
        if (c.length == 0) {
            escape_byte(text[at]);
            at += 1;
            continue;
        }
        if (forges_or_hides(c.code)) {
            for (std::size_t k = 0; k < c.length; ++k)
                escape_byte(text[at + k]);
        } else if (text[at] == '\\') {
            // Doubled, so that a typed \x41 cannot pass for an escaped byte.
            out += "\\\\";
        } else {
            out.append(text, at, c.length);
        }
        at += c.length;
    }
    return out;
}
