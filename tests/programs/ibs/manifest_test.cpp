// The manifest's bytes: what the writer writes of names that need escaping, and each form
// that the reader refuses, with the line that it names.

#include "programs/ibs/manifest.h"
#include "tests/support/row_name.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A SHA-512 digest is 64 bytes, so 128 hex digits. line() takes this string as its default, and
// the tables below call line() while they are being initialised, so it must stay defined above
// them.
const std::string zeros(128, '0');
// The hex of a digest whose 64 bytes are all 1, which is what listed(path, 1) holds.
const std::string ones = [] {
    std::string hex;
    for (int k = 0; k < 64; ++k)
        hex += "01";
    return hex;
}();

// Puts the path in as given, with no escaping, so the expected text does not depend on the writer
// under test. A row that needs escapes spells them out and adds the leading backslash itself.
std::string line(const std::string &path, const std::string &hex = zeros)
{
    return "SHA512 (" + path + ") = " + hex + "\n";
}

// Every digest byte gets the same value; the default 0 matches the zeros that line() writes by
// default.
ManifestLine listed(const std::string &path, unsigned char byte = 0)
{
    ManifestLine entry;
    entry.path = path;
    entry.digest.fill(byte);
    return entry;
}

// A path written, and the line that sha512sum --tag writes of it.
struct WrittenCase {
    const char *name;
    std::string path;
    std::string written;
};

void PrintTo(const WrittenCase &row, std::ostream *os)
{
    *os << row.name;
}

// The leading backslash marks a line whose path has escapes. In all_three the path is three
// characters, backslash, line feed and carriage return, and each becomes two, giving the six in
// the raw string.
const WrittenCase written_cases[] = {
    {"plain", "a/b.txt", line("a/b.txt")},
    {"no_escape_for_spaces_and_parens", "a (1) = b", line("a (1) = b")},
    {"line_feed", "a\nb", "\\" + line("a\\nb")},
    {"carriage_return", "a\rb", "\\" + line("a\\rb")},
    {"backslash", "a\\b", "\\" + line("a\\\\b")},
    {"all_three", "\\\n\r", "\\" + line(R"(\\\n\r)")},
};

class Written : public testing::TestWithParam<WrittenCase> {};

TEST_P(Written, AsShaSumTagWritesAndReadBack)
{
    const WrittenCase &row = GetParam();
    const std::string text = write_manifest({listed(row.path)});
    EXPECT_EQ(text, row.written);
    std::vector<ManifestLine> lines;
    ManifestRefusal refusal;
    // Fatal on failure, as is the size check after it, because lines[0] is read next.
    ASSERT_TRUE(read_manifest(text.data(), text.size(), lines, refusal)) << refusal.why;
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].path, row.path);
}

INSTANTIATE_TEST_SUITE_P(Manifest, Written, testing::ValuesIn(written_cases), RowName());

// The paths are already in the byte order that the reader demands: 'A' (0x41) comes before 'a'
// (0x61), "a" before the longer "a.b", and '.' (0x2e) before '/' (0x2f).
TEST(Manifest, DigestsSortingAndTheEmptyManifestReadBack)
{
    const std::vector<ManifestLine> written{listed("A", 1), listed("a", 0xab), listed("a.b", 2),
                                            listed("a/b", 0xff)};
    const std::string text = write_manifest(written);
    // Only the first line is compared as text; the other digests, 0xab and 0xff among them, are
    // checked by reading them back.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), line("A", ones));
    std::vector<ManifestLine> lines;
    ManifestRefusal refusal;
    ASSERT_TRUE(read_manifest(text.data(), text.size(), lines, refusal)) << refusal.why;
    ASSERT_EQ(lines.size(), written.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].path, written[k].path);
        EXPECT_EQ(lines[k].digest, written[k].digest);
    }
    // lines still holds the four entries from above, so this also checks that a successful read
    // replaces what the vector held.
    EXPECT_TRUE(read_manifest("", 0, lines, refusal));
    EXPECT_TRUE(lines.empty());
}

// A manifest that the reader refuses, and the line that it names (0: the whole file).
struct RefusedCase {
    const char *name;
    std::string text;
    std::size_t line;
};

void PrintTo(const RefusedCase &row, std::ostream *os)
{
    *os << row.name;
}

const std::string good_line = line("a");

// Rows with good_line first expect 2, which shows that lines count from 1 and that the valid line
// was passed. nul_in_path gives its length, 3, since the string would otherwise end at the NUL.
const RefusedCase refused_cases[] = {
    {"upper_case_hex", good_line + line("b", std::string(127, '0') + "A"), 2},
    {"short_digest", line("a", std::string(126, '0')), 1},
    {"long_digest", line("a", zeros + "0"), 1},
    {"crlf_line_end", "SHA512 (a) = " + zeros + "\r\n", 1},
    {"no_last_line_end", "SHA512 (a) = " + zeros, 1},
    {"empty_line", good_line + "\n", 2},
    {"comment", "# release 2.4\n" + good_line, 1},
    {"other_digest", "SHA256 (a) = " + zeros + "\n", 1},
    {"untagged_form", zeros + "  a\n", 1},
    {"no_space_before_equals", "SHA512 (a)= " + zeros + "\n", 1},
    {"unsorted", line("b") + line("a"), 2},
    {"byte_order_not_case_order", line("a") + line("B"), 2},
    {"repeated", good_line + good_line, 2},
    {"empty_path", line(""), 1},
    {"leading_slash", line("/etc/passwd"), 1},
    {"dot_dot_part", line("a/../b"), 1},
    {"dot_part", line("./a"), 1},
    {"empty_part", line("a//b"), 1},
    {"trailing_slash", line("a/"), 1},
    {"unescaped_backslash", line("a\\b"), 1},
    {"raw_carriage_return", line("a\rb"), 1},
    {"escape_without_leading_backslash", line("a\\nb"), 1},
    {"leading_backslash_nothing_escaped", "\\" + line("ab"), 1},
    {"unknown_escape", "\\" + line("a\\tb"), 1},
    {"escape_cut_short", "\\" + line("a\\"), 1},
    {"nul_in_path", line(std::string("a\0b", 3)), 1},
};

class Refused : public testing::TestWithParam<RefusedCase> {};

// The reason must be present, but its wording is left free.
TEST_P(Refused, WithItsLineNumber)
{
    const RefusedCase &row = GetParam();
    std::vector<ManifestLine> lines;
    ManifestRefusal refusal;
    EXPECT_FALSE(read_manifest(row.text.data(), row.text.size(), lines, refusal));
    EXPECT_EQ(refusal.line, row.line) << refusal.why;
    EXPECT_FALSE(refusal.why.empty());
}

INSTANTIATE_TEST_SUITE_P(Manifest, Refused, testing::ValuesIn(refused_cases), RowName());

TEST(Manifest, OverTheLimitIsRefusedUnread)
{
    // The size alone refuses it: the bytes past the first are never looked at.
    const char first = 'x';
    std::vector<ManifestLine> lines;
    ManifestRefusal refusal;
    // The buffer is one byte long while the size claims one more than the limit, so the reader
    // must check the size before it scans anything, or it would read out of bounds.
    EXPECT_FALSE(read_manifest(&first, manifest_most_bytes + 1, lines, refusal));
    EXPECT_EQ(refusal.line, 0U);
}

}  // namespace
