#ifndef IBS_COMMAND_MANIFEST_H
#define IBS_COMMAND_MANIFEST_H

// A release's manifest: one line a file, "SHA512 (PATH) = HEX" and a line end, sorted by
// PATH's bytes, in the form that GNU sha512sum --tag writes and sha512sum -c reads; a PATH
// that holds a line end, a carriage return or a backslash has them escaped (\n, \r, \\) and
// its line begins with a backslash. Bytes in, lines out: no file is read or written here, so
// that any reader of manifests can take the same code.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// A file's SHA-512, as input.h's FileDigest.
using ManifestDigest = std::array<unsigned char, 64>;

struct ManifestLine {
    std::string path;  // relative to the manifest's folder, parts joined by /, unescaped
    ManifestDigest digest{};
};

// The largest manifest that is read.
constexpr std::size_t manifest_most_bytes = std::size_t{256} * 1024 * 1024;

// Why a manifest was refused, and the line (from 1) where; 0 for the whole file.
struct ManifestRefusal {
    std::size_t line = 0;
    std::string why;
};

// Whether path may stand in a manifest: not empty, no leading /, no empty, . or .. part,
// and no NUL byte, which no file name holds. Otherwise why says what is wrong.
bool manifest_path_allowed(const std::string &path, std::string &why);

// The manifest of lines, which must be sorted by path's bytes with no path twice and every
// path allowed (the caller made them so).
std::string write_manifest(const std::vector<ManifestLine> &lines);

// Reads a manifest's bytes into lines, refusing anything but the form that write_manifest
// writes: a file over manifest_most_bytes, a line of any other form, upper-case hex, CR LF
// line ends, a last line with no line end, an unsorted or repeated path, or a path that is
// not allowed. Returns true, or false with refusal set.
bool read_manifest(const char *bytes, std::size_t size, std::vector<ManifestLine> &lines,
                   ManifestRefusal &refusal);

#endif
