#include "demo/digest/digest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace {

std::string hex(const unsigned char *bytes, int len)
{
    std::string out;
    char two[3];
    for (int k = 0; k < len; ++k) {
        (void)std::snprintf(two, sizeof two, "%02x", bytes[k]);
        out += two;
    }
    return out;
}

struct DigestCase {
    const char *name;
    int type;
    std::string data;
    const char *expected;
};

void PrintTo(const DigestCase &c, std::ostream *os)
{
    *os << c.name;
}

class DigestTest : public testing::TestWithParam<DigestCase> {};

TEST_P(DigestTest, GivesTheKnownAnswer)
{
    const DigestCase &c = GetParam();
    unsigned char md[64] = {};
    unsigned int md_len = 0;
    const int len =
        compute_digest(md, &md_len, c.data.data(), static_cast<int>(c.data.size()), c.type);
    EXPECT_EQ(hex(md, len), c.expected);
    EXPECT_EQ(static_cast<int>(md_len), len);
}

using namespace std::string_literals;

// MD5 from RFC 1321, SHA-1 and SHA-256 from FIPS 180; those with zero bytes from hashlib.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, DigestTest,
    testing::Values(
        DigestCase{"md5_empty", DIGEST_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"md5_abc", DIGEST_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"sha1_empty", DIGEST_SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"sha1_abc", DIGEST_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"sha256_empty", DIGEST_SHA256, "",
                   "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"sha256_abc", DIGEST_SHA256, "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{"code_3_is_md5", 3, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"code_minus_1_is_md5", -1, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"md5_embedded_zeros", DIGEST_MD5, "a\0b\0"s, "aa3a791e273bce9cf4a2a7caa9028b36"},
        DigestCase{"sha256_embedded_zeros", DIGEST_SHA256, "\0\0\0"s,
                   "709e80c88487a2411e1ee4dfb9f22a861492d20c4765150c0c794abd70f8147c"}),
    [](const testing::TestParamInfo<DigestCase> &info) { return std::string(info.param.name); });

TEST(ComputeDigest, RefusesANegativeLength)
{
    unsigned char md[16] = {0xAA};
    unsigned int md_len = 99;
    EXPECT_EQ(compute_digest(md, &md_len, "abc", -1, DIGEST_MD5), -1);
    EXPECT_EQ(md_len, 99U);
    EXPECT_EQ(md[0], 0xAA);
}

}  // namespace
