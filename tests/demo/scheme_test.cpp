/*
 * Checks the signature arithmetic against listed answers and shows that altered inputs do not
 * verify. The scheme functions return nullptr on success, so their outputs are read only after
 * that check. One test carries a fixed key through extraction, signing and verification, each
 * stage feeding the next. The tamper tests start from the same listed values, alter one field and
 * run the verifier alone. Verification yields two numbers, and the caller has to compare them.
 */
#include "core/owned.h"
#include "demo/digest/digest.h"
#include "demo/signature/scheme.h"

#include "tests/demo/scheme_vectors.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// BN_hex2bn allocates the number because bn starts out null, and the returned pointer then owns
// it. Its result is a count of digits, so 0 means failure.
BignumPtr from_hex(const char *hex)
{
    BIGNUM *bn = nullptr;
    EXPECT_NE(BN_hex2bn(&bn, hex), 0) << hex;
    return BignumPtr(bn);
}

// BN_bn2hex takes its text from OpenSSL's allocator, so it must go back through OPENSSL_free and
// not delete.
struct OpensslFree {
    void operator()(char *text) const { OPENSSL_free(text); }
};

// The digits come out in upper case and in whole bytes, 5 as "05", so the expected strings must be
// written that way. A failed conversion gives a text that equals no number.
std::string to_hex(const BIGNUM *bn)
{
    const std::unique_ptr<char, OpensslFree> hex(BN_bn2hex(bn));
    return hex == nullptr ? std::string("(none)") : std::string(hex.get());
}

// Takes two digits per byte: "0A1F" gives 0x0A and 0x1F. A single digit left at the end is
// dropped, and empty text gives no bytes.
std::vector<unsigned char> bytes_from_hex(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
    return bytes;
}

BignumPtr new_bignum()
{
    BignumPtr bn(BN_new());
    // ASSERT_NE would not compile here, as it needs a function that returns void.
    EXPECT_NE(bn, nullptr);
    return bn;
}

}  // namespace

namespace vectors {
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand beside
// HashCase and not in the unnamed namespace.
void PrintTo(const HashCase &c, std::ostream *os)
{
    *os << c.name;
}
}  // namespace vectors

namespace {

class HashTest : public testing::TestWithParam<vectors::HashCase> {};

TEST_P(HashTest, HashesTheCommitmentThenTheMessageThenZeros)
{
    const vectors::HashCase &c = GetParam();
    const BignumPtr t = from_hex(c.t);
    const BignumPtr h = new_bignum();
    ASSERT_EQ(hash_commitment(h.get(), t.get(), c.m), nullptr);
    EXPECT_EQ(to_hex(h.get()), c.h);

    // The listed bytes are exactly what has that digest.
    const std::vector<unsigned char> hashed = bytes_from_hex(c.hashed);
    unsigned char md[16];
    unsigned int md_len = 0;
    // On success the result is the digest's length, 16 bytes for MD5.
    ASSERT_EQ(
        compute_digest(md, &md_len, hashed.data(), static_cast<int>(hashed.size()), DIGEST_MD5),
        16);
    const BignumPtr expected(BN_bin2bn(md, 16, nullptr));
    EXPECT_EQ(to_hex(expected.get()), c.h);
}

INSTANTIATE_TEST_SUITE_P(KnownAnswers, HashTest, testing::ValuesIn(vectors::hash_cases));

TEST(HashCommitment, RefusesAMessageLongerThanItsField)
{
    const BignumPtr t = from_hex("ABCDEF");
    const BignumPtr h = new_bignum();
    // One character more than message_field, the shortest message that is too long by that limit.
    const std::string m(message_field + 1, 'x');
    EXPECT_STREQ(hash_commitment(h.get(), t.get(), m.c_str()), "hashBuf");
}

TEST(Scheme, KnownAnswersForAFixedKeyAndNonce)
{
    const BnCtxPtr owned_ctx(BN_CTX_new());
    BN_CTX *ctx = owned_ctx.get();
    const BignumPtr n = from_hex(vectors::n);
    const BignumPtr e = from_hex(vectors::e);
    const BignumPtr d = from_hex(vectors::d);
    const BignumPtr i = from_hex(vectors::i);
    const BignumPtr r = from_hex(vectors::r);
    const BignumPtr g = new_bignum();
    const BignumPtr t = new_bignum();
    const BignumPtr s = new_bignum();
    const BignumPtr lhs = new_bignum();
    const BignumPtr rhs = new_bignum();

    ASSERT_EQ(extract_key(g.get(), i.get(), d.get(), n.get(), ctx), nullptr);
    EXPECT_EQ(to_hex(g.get()), vectors::g);
    ASSERT_EQ(sign_message(t.get(), s.get(), g.get(), r.get(), e.get(), n.get(), "hello", ctx),
              nullptr);
    EXPECT_EQ(to_hex(t.get()), vectors::t);
    EXPECT_EQ(to_hex(s.get()), vectors::s);
    ASSERT_EQ(verify_signature(lhs.get(), rhs.get(), s.get(), t.get(), i.get(), e.get(), n.get(),
                               "hello", ctx),
              nullptr);
    // A null result above means only that both sides could be computed; the signature holds when
    // they are equal.
    EXPECT_EQ(BN_cmp(lhs.get(), rhs.get()), 0);
}

// What the verifier is handed: the public key, the identity, the message and the signature.
struct Claim {
    BignumPtr n, e, i, t, s;
    std::string m;
};

// Inverts bits 0 and 7 and leaves the others, so the value is sure to change: 0x24 becomes 0xA5.
void flip_low_byte(BIGNUM *bn)
{
    // The bit is tested first because BN_clear_bit can fail on a bit beyond the number's length,
    // while BN_set_bit extends the number.
    ASSERT_EQ(BN_is_bit_set(bn, 0) ? BN_clear_bit(bn, 0) : BN_set_bit(bn, 0), 1);
    ASSERT_EQ(BN_is_bit_set(bn, 7) ? BN_clear_bit(bn, 7) : BN_set_bit(bn, 7), 1);
}

struct Tamper {
    const char *name;
    std::function<void(Claim &)> apply;
};

void PrintTo(const Tamper &tamper, std::ostream *os)
{
    *os << tamper.name;
}

class TamperTest : public testing::TestWithParam<Tamper> {};

TEST_P(TamperTest, FailsVerification)
{
    Claim claim{from_hex(vectors::n), from_hex(vectors::e), from_hex(vectors::i),
                from_hex(vectors::t), from_hex(vectors::s), "hello"};
    GetParam().apply(claim);

    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr lhs = new_bignum();
    const BignumPtr rhs = new_bignum();
    // The altered claim must still be computed without an error, so that the rejection comes from
    // the comparison below.
    ASSERT_EQ(verify_signature(lhs.get(), rhs.get(), claim.s.get(), claim.t.get(), claim.i.get(),
                               claim.e.get(), claim.n.get(), claim.m.c_str(), ctx.get()),
              nullptr);
    EXPECT_NE(BN_cmp(lhs.get(), rhs.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tampered, TamperTest,
    testing::Values(Tamper{"answer", [](Claim &c) { flip_low_byte(c.s.get()); }},
                    Tamper{"commitment", [](Claim &c) { flip_low_byte(c.t.get()); }},
                    Tamper{"message", [](Claim &c) { c.m = "hellp"; }},
                    Tamper{"longer_message", [](Claim &c) { c.m = "hello "; }},
                    Tamper{"identity", [](Claim &c) { c.i = from_hex("24"); }},
                    Tamper{"public_exponent", [](Claim &c) { c.e = from_hex("5"); }}),
    [](const testing::TestParamInfo<Tamper> &info) { return std::string(info.param.name); });

}  // namespace
