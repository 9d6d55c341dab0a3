/*
 * Turns manifest lines into text and back, accepting on the way in only what it would write
 * itself. read_manifest cuts the text at each line feed and gives the line to read_path, which
 * checks its frame and digest digits, undoes the escapes and ends with manifest_path_allowed;
 * read_manifest then decodes the digest and checks the order of paths. Each list of lines has one
 * spelling, so text that is accepted comes out of write_manifest byte for byte the same.
 */
#include "programs/ibs/manifest.h"

#include <string_view>

namespace {

constexpr std::string_view tag = "SHA512 (";
constexpr std::string_view separator = ") = ";
// Two digits for each of the 64 bytes of a ManifestDigest; the decoding loop in read_manifest
// relies on the two agreeing.
constexpr std::size_t hex_digits = 128;

// Asked by both directions: the writer marks such a line with a leading backslash, and the reader
// refuses the mark on any other.
bool escaped(const std::string &path)
{
    return path.find_first_of("\n\r\\") != std::string::npos;
}

// Upper case gives -1 too, so that a digest has a single spelling.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The path between "SHA512 (" and ") = " as it is meant: its escapes read where the line
// begins with a backslash (escapes), and refused anywhere else. False with why set.
bool unescaped(std::string_view between, bool escapes, std::string &path, std::string &why)
{
    path.clear();
    for (std::size_t k = 0; k < between.size(); ++k) {
        const char c = between[k];
        // Refused on marked and unmarked lines alike. A raw line feed needs no such test, since
        // read_manifest has already cut the text there.
        if (c == '\r') {
            why = R"(a carriage return in a path must be written \r)";
            return false;
        }
        if (c != '\\') {
            path += c;
            continue;
        }
        if (!escapes) {
            why = R"(a backslash in a path must be written \\, on a line that begins with \)";
            return false;
        }
        // A backslash at the very end has no next character; the NUL put in its place matches none
        // of the three escapes and is refused below.
        const char next = k + 1 < between.size() ? between[k + 1] : '\0';
        if (next != 'n' && next != 'r' && next != '\\') {
            why = R"(a backslash in a path that is not \n, \r or \\)";
            return false;
        }
        path += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
        // Steps over the escape's second character. Without it, two backslashes followed by n
        // would have the second backslash read again, with the n, as a line end.
        ++k;
    }
    return true;
}

// The path of one line, without its line end, unescaped; false with why set.
bool read_path(std::string_view line, std::string &path, std::string &why)
{
    const bool escapes = !line.empty() && line.front() == '\\';
    if (escapes)
        line.remove_prefix(1);
    // The shortest frame is 8 + 4 + 128 = 140 characters. Anything less is refused here, because
    // the unsigned subtractions below would wrap round. Exactly 140 leaves an empty path, which
    // manifest_path_allowed refuses.
    if (line.size() < tag.size() + separator.size() + hex_digits
        || line.substr(0, tag.size()) != tag) {
        why = "not a line \"SHA512 (PATH) = HEX\"";
        return false;
    }
    // The digest is at the end, so that a path may hold ") = " itself.
    const std::string_view hex = line.substr(line.size() - hex_digits);
    // For the path "a" the line has 141 characters, so this takes 141 - 128 - 4 - 8 = 1 character
    // from position 8, and the separator must stand at position 9.
    const std::string_view between =
        line.substr(tag.size(), line.size() - hex_digits - separator.size() - tag.size());
    if (line.substr(line.size() - hex_digits - separator.size(), separator.size()) != separator) {
        why = "not a line \"SHA512 (PATH) = HEX\"";
        return false;
    }
    for (const char c : hex)
        if (hex_value(c) < 0) {
            why = "its digest is not 128 lowercase hexadecimal digits";
            return false;
        }
    if (!unescaped(between, escapes, path, why))
        return false;
    // Without this, a plain path could be written with or without the leading backslash, and one
    // manifest would have two forms.
    if (escapes && !escaped(path)) {
        why = R"(a line that begins with \ but has nothing escaped)";
        return false;
    }
    // Checked on the path as it is meant, after its escapes are undone, since that is what the
    // caller receives.
    return manifest_path_allowed(path, why);
}

}  // namespace

bool manifest_path_allowed(const std::string &path, std::string &why)
{
    if (path.empty()) {
        why = "an empty path";
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        why = "a NUL byte in a path";
        return false;
    }
    if (path.front() == '/') {
        why = "a path that begins with /";
        return false;
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find('/', begin);
        const std::string_view part =
            std::string_view(path).substr(begin, end == std::string::npos ? end : end - begin);
        // Whole parts are compared, so "..a" and "a..b" pass. A trailing slash is caught as well:
        // for "a/" the second round begins at 2, the end of the string, and its part is empty.
        if (part.empty() || part == "." || part == "..") {
            why = "a path with an empty, . or .. part";
            return false;
        }
        if (end == std::string::npos)
            return true;
        begin = end + 1;
    }
}

std::string write_manifest(const std::vector<ManifestLine> &lines)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const ManifestLine &line : lines) {
        // Settled before the line is begun, because the mark comes ahead of the tag.
        const bool escapes = escaped(line.path);
        if (escapes)
            text += '\\';
        text += tag;
        for (const char c : line.path) {
            if (escapes && (c == '\n' || c == '\r' || c == '\\')) {
                text += '\\';
                text += c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
            } else {
                text += c;
            }
        }
        text += separator;
        // The byte must be unsigned for the shift to give an index from 0 to 15: 0xa7 gives
        // digits[10] and digits[7], "a7".
        for (const unsigned char byte : line.digest) {
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        text += '\n';
    }
    return text;
}

// After a refusal lines may still hold those accepted before the faulty one, so a caller must go
// by the result. Empty input is accepted and gives no lines.
bool read_manifest(const char *bytes, std::size_t size, std::vector<ManifestLine> &lines,
                   ManifestRefusal &refusal)
{
    lines.clear();
    refusal = {};
    if (size > manifest_most_bytes) {
        refusal.why = "larger than 256 MiB";
        return false;
    }
    const std::string_view text(bytes, size);
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Each line accepted so far added one element, so this is the number of the line about to
        // be read, counted from 1.
        refusal.line = lines.size() + 1;
        const std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            refusal.why = "the last line has no line end";
            return false;
        }
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        // Tested ahead of read_path, which would refuse the shifted line too, but only as one of
        // the wrong form.
        if (!line.empty() && line.back() == '\r') {
            refusal.why = "a CR LF line end (the lines end with LF alone)";
            return false;
        }
        ManifestLine read;
        if (!read_path(line, read.path, refusal.why))
            return false;
        const std::string_view hex = line.substr(line.size() - hex_digits);
        // read_path has checked the length and every digit, so no -1 can enter the sum: "a7" gives
        // 10 * 16 + 7 = 167.
        for (std::size_t k = 0; k < read.digest.size(); ++k)
            read.digest[k] =
                static_cast<unsigned char>(hex_value(hex[2 * k]) * 16 + hex_value(hex[2 * k + 1]));
        // Strictly rising neighbours are enough to rule out a repeat anywhere in the list.
        // std::string compares bytes as unsigned, so "Z" comes before "a", and "a.b" before "a/b".
        if (!lines.empty() && !(lines.back().path < read.path)) {
            refusal.why = lines.back().path == read.path
                              ? "a path listed twice"
                              : "the paths are not sorted by their bytes";
            return false;
        }
        lines.push_back(std::move(read));
    }
    // Clears the line number that the loop left behind.
    refusal = {};
    return true;
}
