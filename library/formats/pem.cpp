/*
 * Turns DER bytes into a labelled PEM text and back, with one accepted spelling per block apart
 * from the choice of line end. Reading runs in stages that each rely on the one before: the size
 * limit, the split into lines, the BEGIN and END lines, the joined body, then the base64. The
 * lines and labels are views into the caller's text, so nothing is copied until the body is
 * joined. No state is kept between calls.
 */
#include "library/formats/pem.h"

#include "core/text.h"
#include "library/profile/profile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace {

// A multiple of 4, so a full line is 16 whole base64 groups, or 48 bytes of DER.
constexpr std::size_t line_chars = 64;
constexpr std::string_view begin_mark = "-----BEGIN ";
constexpr std::string_view end_mark = "-----END ";
constexpr std::string_view dashes = "-----";

void append(Bytes &out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

bool base64_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
           || c == '/';
}

// The label of a "-----BEGIN L-----" or "-----END L-----" line, or false.
bool marked_label(std::string_view line, std::string_view mark, std::string_view &label)
{
    // The length test comes first so that the subtractions here and below cannot wrap and the two
    // marks cannot overlap. "-----BEGIN -----" has 11 + 5 = 16 characters and passes with an empty
    // label.
    if (line.size() < mark.size() + dashes.size() || line.substr(0, mark.size()) != mark
        || line.substr(line.size() - dashes.size()) != dashes)
        return false;
    label = line.substr(mark.size(), line.size() - mark.size() - dashes.size());
    return true;
}

// Splits text into its lines, each without its line end: every line ends in LF, or every
// line in CR LF.
Status split_lines(std::string_view text, std::vector<std::string_view> &lines)
{
    const std::size_t first = text.find('\n');
    if (first == std::string_view::npos)
        return {IBS_MALFORMED, "PEM: not a PEM file (no line end)"};
    // The first line end fixes the style that the loop then demands of the others. The test for
    // first > 0 keeps the index from going below zero when the text starts with LF.
    const bool crlf = first > 0 && text[first - 1] == '\r';
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos)
            return {IBS_MALFORMED, "PEM: the last line has no line end"};
        const bool this_crlf = lf > at && text[lf - 1] == '\r';
        const std::string_view line = text.substr(at, lf - at - (this_crlf ? 1 : 0));
        // The CR of a CR LF is already cut off here, so a CR still found in the line is a stray
        // one.
        if (this_crlf != crlf || line.find('\r') != std::string_view::npos)
            return {IBS_MALFORMED, "PEM: mixed line ends"};
        lines.push_back(line);
        at = lf + 1;
    }
    return {};
}

// The body's lines as one base64 text: each line 64 characters, the last 1 to 64. The text
// of a secret key is as secret as the key, so it is held in Bytes.
Status join_body(const std::vector<std::string_view> &body, Bytes &base64)
{
    if (body.empty())
        return {IBS_MALFORMED, "PEM: the block is empty"};
    for (std::size_t k = 0; k < body.size(); ++k) {
        const bool last = k + 1 == body.size();
        if (body[k].empty() || body[k].size() > line_chars
            || (!last && body[k].size() != line_chars))
            return {IBS_MALFORMED,
                    "PEM: a line of base64 is not 64 characters long (the last 1 to 64)"};
        append(base64, body[k]);
    }
    return {};
}

// Decodes padded base64 that must re-encode to the same characters.
Status decode_base64(const Bytes &base64, Bytes &der)
{
    // Searching backwards for the last character that is not '=' and taking base() gives the start
    // of the trailing padding: for "QUI=" it points at the '=', and padding is 1. Text of '='
    // alone gives padding equal to its whole size.
    const auto data_end = std::find_if(base64.rbegin(), base64.rend(), [](unsigned char c) {
                              return c != '=';
                          }).base();
    const auto padding = static_cast<std::size_t>(base64.end() - data_end);
    // An '=' before the trailing run counts as a character outside the alphabet. This test must
    // precede EVP_DecodeBlock, which itself skips some surrounding white space.
    if (!std::all_of(base64.begin(), data_end, base64_char))
        return {IBS_MALFORMED, "PEM: a character outside the base64 alphabet"};
    if (base64.size() % 4 != 0 || padding > 2)
        return {IBS_MALFORMED, "PEM: bad base64 padding"};
    // EVP_DecodeBlock gives three bytes for every four characters, padding included.
    Bytes decoded(base64.size() / 4 * 3);
    const int length =
        EVP_DecodeBlock(decoded.data(), base64.data(), static_cast<int>(base64.size()));
    if (length < 0 || static_cast<std::size_t>(length) != decoded.size())
        return {IBS_MALFORMED, "PEM: bad base64"};
    // The padded places were decoded as zero bytes: "QQ==" gives three bytes, of which 3 - 2 = 1
    // is real.
    decoded.resize(decoded.size() - padding);
    // The one base64 text of these bytes: padding and the last character's unused bits
    // that differ are refused.
    Bytes again(base64.size() + 1);
    const int written =
        EVP_EncodeBlock(again.data(), decoded.data(), static_cast<int>(decoded.size()));
    if (written < 0 || static_cast<std::size_t>(written) != base64.size()
        || !std::equal(base64.begin(), base64.end(), again.begin()))
        return {IBS_MALFORMED, "PEM: the base64 does not re-encode to the same characters (its "
                               "padding or unused bits)"};
    // der is set only here, so a refusal leaves the caller's value as it was.
    der = std::move(decoded);
    return {};
}

}  // namespace

Bytes pem_encode(const std::string &label, const Bytes &der)
{
    // Four characters for each started group of three bytes, plus the NUL: 100 bytes need 34
    // groups, 136 characters and a buffer of 137. The resize below drops the NUL.
    Bytes base64((der.size() + 2) / 3 * 4 + 1);
    const int written = EVP_EncodeBlock(base64.data(), der.data(), static_cast<int>(der.size()));
    base64.resize(written > 0 ? static_cast<std::size_t>(written) : 0);

    Bytes text;
    append(text, begin_mark);
    append(text, label);
    append(text, "-----\n");
    // 136 characters become lines of 64, 64 and 8. An empty der writes no body line at all, a
    // block that pem_decode refuses.
    for (std::size_t at = 0; at < base64.size(); at += line_chars) {
        const std::size_t count = std::min(line_chars, base64.size() - at);
        text.insert(text.end(), base64.begin() + static_cast<std::ptrdiff_t>(at),
                    base64.begin() + static_cast<std::ptrdiff_t>(at + count));
        append(text, "\n");
    }
    append(text, end_mark);
    append(text, label);
    append(text, "-----\n");
    return text;
}

Status pem_decode(const Bytes &text, std::string &label, Bytes &der)
{
    // Checked before any other work; the limit also keeps the sizes that decode_base64 casts to
    // int small.
    if (text.size() > max_file_bytes)
        return {IBS_MALFORMED, "PEM: the file is over 64 KiB"};
    const std::string_view all(reinterpret_cast<const char *>(text.data()), text.size());
    std::vector<std::string_view> lines;
    if (Status split = split_lines(all, lines); !split.ok())
        return split;

    std::string_view begin_label;
    // front() is valid because split_lines succeeds only on text with a line end, which yields at
    // least one line.
    if (!marked_label(lines.front(), begin_mark, begin_label))
        return {IBS_MALFORMED, all.find(begin_mark) == std::string_view::npos
                                   ? "PEM: no BEGIN line"
                                   : "PEM: text before the BEGIN line"};
    // Only the start of the line is matched, so a damaged END line stops the search here and is
    // refused below instead of being taken for base64.
    const auto end = std::find_if(lines.begin() + 1, lines.end(), [](std::string_view line) {
        return line.substr(0, end_mark.size()) == end_mark;
    });
    std::string_view end_label;
    if (end == lines.end() || !marked_label(*end, end_mark, end_label))
        return {IBS_MALFORMED, "PEM: no END line"};
    if (end_label != begin_label)
        return {IBS_MALFORMED, "PEM: the END label differs from the BEGIN label"};
    if (end + 1 != lines.end()) {
        // The block is refused either way; this search only picks the message.
        const bool block = std::any_of(end + 1, lines.end(), [](std::string_view line) {
            return line.substr(0, begin_mark.size()) == begin_mark;
        });
        return {IBS_MALFORMED, block ? "PEM: a second block" : "PEM: text after the END line"};
    }

    Bytes base64;
    if (Status joined = join_body(std::vector<std::string_view>(lines.begin() + 1, end), base64);
        !joined.ok())
        return joined;
    if (Status decoded = decode_base64(base64, der); !decoded.ok())
        return decoded;
    // Set last, after der, so both outputs change only on success.
    label.assign(begin_label);
    return {};
}

std::string other_label(const std::string &label, const char *expected)
{
    return "PEM: its label is " + (label.empty() ? "empty" : escape_text(label)) + ", not "
           + expected;
}
