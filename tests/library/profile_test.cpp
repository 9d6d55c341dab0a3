// The profile's computations against the known answers, and the verifier against tampered
// and forged signatures.

#include "core/text.h"
#include "library/profile/operations.h"

#include "tests/support/forgery.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// BN_hex2bn allocates the number because bn starts out null, and returns 0 when it finds no hex
// digits. A name missing from a values file reads as an empty string, so it fails here instead of
// passing as zero.
BignumPtr number(const std::string &hex)
{
    BIGNUM *bn = nullptr;
    EXPECT_NE(BN_hex2bn(&bn, hex.c_str()), 0) << hex;
    return BignumPtr(bn);
}

// The octets are read as one big-endian unsigned number, the form in which a signature holds t and
// s.
BignumPtr number(const Bytes &octets)
{
    return BignumPtr(BN_bin2bn(octets.data(), static_cast<int>(octets.size()), nullptr));
}

// The comparison is between numbers, not texts, so leading zeros and the case of the hex digits
// make no difference.
bool same(const BIGNUM *a, const std::string &hex)
{
    return BN_cmp(a, number(hex).get()) == 0;
}

// EVP_Digest writes the 64 bytes of a SHA-512 digest straight into m, so FileDigest must have room
// for all of them.
FileDigest sha512(const std::string &content)
{
    FileDigest m{};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(content.data(), content.size(), m.data(), &length, EVP_sha512(), nullptr),
              1);
    return m;
}

// The signer's rho for a known answer (the program always draws its own).
Rho given_rho{};
// Handed to sign_digest in place of its own source of rho. The function takes no context, so the
// value travels through given_rho, which must be filled before the call to sign.
bool give_rho(Rho &rho)
{
    rho = given_rho;
    return true;
}

// One known answer: file names the content to be signed, and values names the list of numbers
// expected for it.
struct KnownAnswer {
    const char *name;
    const char *file;
    const char *values;
};

// Google Test finds this by argument-dependent lookup and shows the row's name in its messages;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const KnownAnswer &row, std::ostream *os)
{
    *os << row.name;
}

class KnownAnswerTest : public testing::TestWithParam<KnownAnswer> {
protected:
    AuthorityKey authority = known::authority();
    // Members are initialised in the order of their declaration, so row has to stand before values
    // and m, which read it.
    const KnownAnswer &row = GetParam();
    // Not const, because the test looks values up with operator[], which inserts an empty string
    // for a name that is absent.
    std::map<std::string, std::string> values = known::values(row.values);
    FileDigest m = sha512(known::read(row.file));
    BnCtxPtr ctx{BN_CTX_new()};
};

// Follows one signature from the identity to the verdict and compares each intermediate value, so
// the first mismatch shows which step went wrong. ASSERT guards the steps whose results later
// lines depend on.
TEST_P(KnownAnswerTest, EveryValueMatches)
{
    const AuthorityPublicKey &pub = authority.pub;
    EXPECT_EQ(to_hex(pub.fingerprint.data(), pub.fingerprint.size()), values["A"]);
    EXPECT_EQ(to_hex(m.data(), m.size()), values["M"]);
    // The values hold only for the identity and namespace they were computed with, so both are
    // compared with the constants used below before any computation is judged.
    const auto id = known::from_hex(values["identity (UTF-8, hex)"]);
    ASSERT_EQ(std::string(id.begin(), id.end()), known::identity);
    ASSERT_EQ(values["namespace"], default_namespace);

    const BignumPtr i(BN_new());
    ASSERT_TRUE(done(identity_value(i.get(), pub, known::identity, ctx.get())));
    EXPECT_TRUE(same(i.get(), values["I"]));

    UserKey user;
    ASSERT_TRUE(done(extract_user_key(authority, known::identity, user)));
    EXPECT_TRUE(same(user.g.get(), values["g"]));
    EXPECT_TRUE(done(check_user_key(user)));

    // The size is asserted before the copy, since given_rho has a fixed size and std::copy would
    // write past its end for a longer value.
    const auto rho = known::from_hex(values["rho"]);
    ASSERT_EQ(rho.size(), given_rho.size());
    std::copy(rho.begin(), rho.end(), given_rho.begin());
    const BignumPtr r(BN_new());
    ASSERT_TRUE(
        done(nonce_value(r.get(), user.g.get(), pub, given_rho, default_namespace, m, ctx.get())));
    EXPECT_TRUE(same(r.get(), values["r"]));

    // t is taken from the values file, not from a signature, so a wrong h points at
    // challenge_value alone and not at the signing.
    const BignumPtr t = number(values["t"]);
    const BignumPtr h(BN_new());
    ASSERT_TRUE(
        done(challenge_value(h.get(), pub, known::identity, default_namespace, t.get(), m)));
    EXPECT_TRUE(same(h.get(), values["h"]));

    Signature signature;
    // With rho fixed by give_rho the signature is reproducible, so t and s can be compared with
    // the file's numbers and not merely verified.
    ASSERT_TRUE(done(sign_digest(user, default_namespace, m, signature, give_rho)));
    EXPECT_TRUE(same(number(signature.t).get(), values["t"]));
    EXPECT_TRUE(same(number(signature.s).get(), values["s"]));
    EXPECT_EQ(signature.identity, known::identity);
    EXPECT_EQ(signature.ns, default_namespace);
    EXPECT_EQ(signature.authority, pub.fingerprint);
    EXPECT_TRUE(
        done(verify_digest(pub, known::identity, i.get(), default_namespace, m, signature)));
    // identity_value refuses I = 0, and the equation would too: s^e = 0 needs n | s.
    const BignumPtr zero(BN_new());
    // BN_new gives a number whose value is 0, so no further set-up is needed; only a failed
    // allocation has to be ruled out.
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(verify_digest(pub, known::identity, zero.get(), default_namespace, m, signature).code,
              IBS_BAD_SIGNATURE);
}

INSTANTIATE_TEST_SUITE_P(Vectors, KnownAnswerTest,
                         testing::Values(KnownAnswer{"fox", "fox.txt", "fox.values.txt"},
                                         KnownAnswer{"empty", "empty", "empty.values.txt"}),
                         RowName());

// The demonstration's forgery under e = 3 fails under the profile's exponent.
TEST(Forgery, SmallExponentForgeryIsRefused)
{
    const AuthorityKey authority = known::authority();
    const FileDigest m = sha512("pay the bearer 1000");
    Signature forged;
    // The forgery is built from the public half of the key alone; no user key is extracted in this
    // test.
    forge_small_exponent(authority.pub, known::identity, m, forged);
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    ASSERT_TRUE(done(identity_value(i.get(), authority.pub, known::identity, ctx.get())));
    const Status got =
        verify_digest(authority.pub, known::identity, i.get(), default_namespace, m, forged);
    EXPECT_EQ(got.code, IBS_BAD_SIGNATURE);
    // The reason is checked as well as the code, because IBS_BAD_SIGNATURE also covers a t out of
    // range or another namespace. The forgery must get as far as the equation and fail there.
    EXPECT_NE(got.why.find("does not match"), std::string::npos) << got.why;
}

// Extraction from the test authority's key with some of its numbers changed by adding
// delta. With d and dP wrong, the library's CRT result fails the library's own check and its
// fallback uses the wrong d too: extraction's check g^e = I refuses what comes out. With p
// no longer a factor of n, the library's fallback finds the right g, and so must the checks,
// which then work modulo n.
struct AlteredKey {
    const char *name;
    // OpenSSL's parameter names of the numbers to change; an empty list leaves the key as it was.
    std::vector<const char *> altered;
    unsigned long delta;
    bool extracts;  // the known g, or else the refusal of the check
};

void PrintTo(const AlteredKey &row, std::ostream *os)
{
    *os << row.name;
}

// Reads the eight numbers of an RSA key, adds delta to those the row names and builds a new key
// from the result. EVP_PKEY_get_bn_param hands out fresh copies, so the key passed in stays
// unchanged.
PkeyPtr altered_key(const EVP_PKEY *pkey, const AlteredKey &row)
{
    const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    // OSSL_PARAM_BLD_push_BN keeps only a pointer to each number and OSSL_PARAM_BLD_to_param reads
    // through it later, so the numbers must stay alive until params is built.
    std::vector<SecretBignumPtr> numbers;
    for (const char *name :
         {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
          OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
        BIGNUM *read = nullptr;
        EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &read), 1) << name;
        numbers.emplace_back(read);
        // Wrapping name in a std::string makes the search compare characters; two const char
        // pointers would be compared by address.
        if (std::find(row.altered.begin(), row.altered.end(), std::string(name))
            != row.altered.end()) {
            // The addition comes before the push, which already measures the number to reserve
            // space for it. read still points at the number that the vector now owns.
            EXPECT_EQ(BN_add_word(read, row.delta), 1);
        }
        EXPECT_EQ(OSSL_PARAM_BLD_push_BN(build.get(), name, read), 1) << name;
    }
    const Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *made = nullptr;
    // The conditions stop at the first failure, which leaves made null; the caller asserts that
    // the key is not null before using it.
    EXPECT_TRUE(params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1
                && EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()) == 1);
    return PkeyPtr(made);
}

class AlteredKeyTest : public testing::TestWithParam<AlteredKey> {};

// No row changes n or e, so the public half derived from the altered key is still the known
// authority's, and the known g stays the right answer wherever extraction succeeds.
TEST_P(AlteredKeyTest, ExtractsTheKnownKeyOrNothing)
{
    const AlteredKey &row = GetParam();
    const AuthorityKey known_authority = known::authority();
    AuthorityKey authority;
    authority.pkey = altered_key(known_authority.pkey.get(), row);
    ASSERT_NE(authority.pkey, nullptr);
    ASSERT_TRUE(done(authority_public_from_pkey(authority.pkey.get(), authority.pub)));
    UserKey user;
    const Status extracted = extract_user_key(authority, known::identity, user);
    EXPECT_EQ(extracted.ok(), row.extracts) << extracted.why;
    if (extracted.ok()) {
        EXPECT_TRUE(same(user.g.get(), known::values("fox.values.txt")["g"]));
    } else {
        EXPECT_EQ(extracted.code, IBS_FAILURE);
        EXPECT_NE(extracted.why.find("fails its check g^e = I"), std::string::npos)
            << extracted.why;
        // A refused extraction must leave no g behind, so a caller cannot pick up the wrong value
        // by overlooking the status.
        EXPECT_EQ(user.g, nullptr);
    }
}

// The first row is the control: a key rebuilt without changes must still work. In the second, d +
// 1 turns g = I^d into g * I, whose e-th power is I * I^e and not I. In the third, delta is 2
// because p is odd and must stay odd for Montgomery arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Keys, AlteredKeyTest,
    testing::Values(AlteredKey{"as_it_is", {}, 0, true},
                    AlteredKey{"private_exponents_wrong",
                               {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_EXPONENT1},
                               1,
                               false},
                    AlteredKey{"p_not_a_factor_of_n", {OSSL_PKEY_PARAM_RSA_FACTOR1}, 2, true}),
    RowName());

// A user key whose g is not the identity's is refused when it is read to sign.
TEST(UserKeyCheck, RefusesAKeyOfAnotherValue)
{
    const AuthorityKey authority = known::authority();
    UserKey user;
    ASSERT_TRUE(done(extract_user_key(authority, known::identity, user)));
    // Only g is wrong here: it is one more than the right value, while the identity is still the
    // one it was extracted for.
    ASSERT_EQ(BN_add_word(user.g.get(), 1), 1);
    const Status other_value = check_user_key(user);
    EXPECT_EQ(other_value.code, IBS_MALFORMED);
    EXPECT_NE(other_value.why.find("not a key of this identity"), std::string::npos)
        << other_value.why;

    user.identity = "someone else";
    // Takes back the addition made above, so that g is right again and the changed identity is the
    // only reason for the refusal.
    ASSERT_EQ(BN_sub_word(user.g.get(), 1), 1);
    EXPECT_EQ(check_user_key(user).code, IBS_MALFORMED);

    // The identity is still the wrong one at this point, so the reason "out of range" also shows
    // that the range of g is judged before g is matched with the identity.
    BN_zero(user.g.get());
    const Status zero = check_user_key(user);
    EXPECT_EQ(zero.code, IBS_MALFORMED);
    EXPECT_NE(zero.why.find("out of range"), std::string::npos) << zero.why;
}

// A batch of good signatures with one changed: the batch's verification flags exactly that
// one, with verify_digest's reason, and every other stays good. A t without an inverse
// (the factor p) spoils the shared inversion: the batch is then checked in the plain form.
using Change = void (*)(PendingVerification &check, const AuthorityKey &authority);

struct BatchRow {
    const char *name;
    // An index into the batch; batch_count, one past the last, means that no signature is changed.
    std::size_t changed;  // which of the batch
    Change change;
    ibs_status verdict;
    // Compared as a prefix, so a row need not spell out whatever follows in the full message.
    const char *why;  // the start of its reason
};

void PrintTo(const BatchRow &row, std::ostream *os)
{
    *os << row.name;
}

constexpr std::size_t batch_count = 6;
const char *const mismatch = "the signature does not match the file";

// The changes fall on the first, inner and last places of the batch, so an error in handling
// either end would show. Each is made after signing; another_file_last alters the digest and
// leaves the signature itself intact. The verdict and reason of the row "none" are never compared,
// since no index equals batch_count.
const BatchRow batch_rows[] = {
    {"none", batch_count, [](PendingVerification &, const AuthorityKey &) {}, IBS_OK, ""},
    {"s_flipped_first", 0,
     [](PendingVerification &check, const AuthorityKey &) { check.signature.s[383] ^= 0x01U; },
     IBS_BAD_SIGNATURE, mismatch},
    {"t_flipped_middle", 2,
     [](PendingVerification &check, const AuthorityKey &) { check.signature.t[7] ^= 0x40U; },
     IBS_BAD_SIGNATURE, mismatch},
    {"another_file_last", batch_count - 1,
     [](PendingVerification &check, const AuthorityKey &) { check.m[0] ^= 0x01U; },
     IBS_BAD_SIGNATURE, mismatch},
    {"t_without_inverse", 3,
     [](PendingVerification &check, const AuthorityKey &authority) {
         // A failing ASSERT returns only from this lambda, not from the test that called it; the
         // failure is still recorded.
         BIGNUM *p = nullptr;
         ASSERT_EQ(EVP_PKEY_get_bn_param(authority.pkey.get(), "rsa-factor1", &p), 1);
         const SecretBignumPtr owned(p);
         // p lies between 0 and n, so it passes as a t in range, but gcd(p, n) = p and it has no
         // inverse modulo n. BN_bn2binpad fills up with zeros on the left, so t keeps its full
         // length of modulus_bytes.
         ASSERT_GT(BN_bn2binpad(p, check.signature.t.data(), static_cast<int>(modulus_bytes)), 0);
     },
     IBS_BAD_SIGNATURE, mismatch},
    {"out_of_range", 1,
     [](PendingVerification &check, const AuthorityKey &) {
         // t keeps its proper length and only its value becomes 0, so the range is what gets it
         // refused, not the size.
         check.signature.t.assign(modulus_bytes, 0);
     },
     IBS_BAD_SIGNATURE, "t is out of range"},
    {"another_namespace", 4,
     [](PendingVerification &check, const AuthorityKey &) { check.signature.ns = "email"; },
     IBS_BAD_SIGNATURE, "made for another namespace"},
};

class BatchTest : public testing::TestWithParam<BatchRow> {};

// Signs six different contents, spoils at most one entry and verifies them together. Every other
// entry must still pass, so a bad signature may not drag its neighbours down with it.
TEST_P(BatchTest, FlagsExactlyTheChangedOne)
{
    const BatchRow &row = GetParam();
    const AuthorityKey authority = known::authority();
    UserKey user;
    ASSERT_TRUE(done(extract_user_key(authority, known::identity, user)));
    std::vector<PendingVerification> batch(batch_count);
    for (std::size_t k = 0; k < batch_count; ++k) {
        batch[k].m = sha512("file " + std::to_string(k));
        ASSERT_TRUE(done(sign_digest(user, default_namespace, batch[k].m, batch[k].signature)));
    }
    // Without this condition the row "none" would index batch[6], past the end of a batch of six.
    if (row.changed < batch_count)
        row.change(batch[row.changed], authority);
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    ASSERT_TRUE(done(identity_value(i.get(), authority.pub, known::identity, ctx.get())));

    // The results come back in the verdict of each entry, which the loop below reads.
    verify_digests(authority.pub, known::identity, i.get(), default_namespace, batch);
    for (std::size_t k = 0; k < batch_count; ++k) {
        const Status &verdict = batch[k].verdict;
        if (k != row.changed) {
            EXPECT_TRUE(done(verdict)) << k;
            continue;
        }
        EXPECT_EQ(verdict.code, row.verdict) << k;
        // rfind with position 0 can match only at the start, so a result of 0 means that the
        // message begins with row.why.
        EXPECT_EQ(verdict.why.rfind(row.why, 0), 0U) << verdict.why;
        // The same entry is verified on its own, and code and full reason must be equal: a caller
        // cannot tell from the verdict whether a signature was checked in a batch or alone.
        const Status alone = verify_digest(authority.pub, known::identity, i.get(),
                                           default_namespace, batch[k].m, batch[k].signature);
        EXPECT_EQ(alone.code, row.verdict);
        EXPECT_EQ(alone.why, verdict.why);
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchTest, testing::ValuesIn(batch_rows), RowName());

// The rules for identities and namespaces, and how text is printed.
struct TextRow {
    // A std::string, unlike the names in the other rows, because the white space rows put their
    // names together at run time.
    std::string name;
    // Also a std::string, so that a text can hold a NUL byte; the row "nul" passes its length of 3
    // explicitly for that reason.
    std::string text;
    bool identity;                  // check_identity accepts it
    bool ns;                        // check_namespace accepts it
    // Null where the printed form is not compared, as for the very long texts.
    const char *printed;            // escape_text
    const char *refused = nullptr;  // check_identity's reason, where it matters
};

void PrintTo(const TextRow &row, std::ostream *os)
{
    *os << row.name;
}

// Printing escapes byte by byte, so the two bytes of c1_control give \xc2\x85, while valid text
// such as four_bytes passes unchanged. A backslash is doubled, so a\b prints as a\\b and cannot be
// mistaken for an escape. The length rows sit on both sides of the limits: 1024 and 1025 bytes for
// an identity, 64 and 65 for a namespace.
const TextRow text_rows[] = {
    {"ascii", "alice@example.org", true, true, "alice@example.org"},
    {"with_space", "alice 2027", true, false, "alice 2027"},
    {"non_ascii", known::identity, true, false, known::identity.c_str()},
    {"empty", "", false, false, ""},
    {"backslash", R"(a\b)", true, true, R"(a\\b)"},
    {"line_feed", "alice\nbob", false, false, R"(alice\x0abob)"},
    {"nul", std::string("a\0b", 3), false, false, R"(a\x00b)"},
    {"delete", "a\x7f", false, false, R"(a\x7f)"},
    {"c1_control", "a\xc2\x85", false, false, R"(a\xc2\x85)"},
    {"arabic_letter_mark", "a\xd8\x9c", false, false, R"(a\xd8\x9c)"},
    {"zero_width_space", "a\xe2\x80\x8b", false, false, R"(a\xe2\x80\x8b)"},
    {"right_to_left_override", "a\xe2\x80\xae", false, false, R"(a\xe2\x80\xae)"},
    {"word_joiner", "a\xe2\x81\xa0", false, false, R"(a\xe2\x81\xa0)"},
    {"byte_order_mark",
     "\xef\xbb\xbf"
     "a",
     false, false, R"(\xef\xbb\xbfa)"},
    {"overlong_slash", "\xc0\xaf", false, false, R"(\xc0\xaf)"},
    {"surrogate", "\xed\xa0\x80", false, false, R"(\xed\xa0\x80)"},
    {"above_10ffff", "\xf4\x90\x80\x80", false, false, R"(\xf4\x90\x80\x80)"},
    {"truncated", "a\xe5\xbc", false, false, R"(a\xe5\xbc)"},
    {"lone_continuation", "\x80", false, false, R"(\x80)"},
    {"four_bytes", "\xf0\x9f\x94\x91", true, false, "\xf0\x9f\x94\x91"},
    {"identity_longest", std::string(1024, 'a'), true, false, nullptr},
    {"identity_too_long", std::string(1025, 'a'), false, false, nullptr},
    {"namespace_longest", std::string(64, '~'), true, true, nullptr},
    {"namespace_too_long", std::string(65, '!'), true, false, nullptr},
    {"inner_spaces", "dave  smith", true, false, "dave  smith"},
    // The neighbours of the white space ranges are no white space.
    {"ends_with_u1ffe", "dave\xe1\xbf\xbe", true, false, nullptr},
    {"ends_with_per_mille", "dave\xe2\x80\xb0", true, false, nullptr},
    {"ends_with_ideographic_comma", "dave\xe3\x80\x81", true, false, nullptr},
};

// The white space that may stand inside an identity but at neither end.
struct WhiteSpace {
    const char *name;
    const char *utf8;
};

const WhiteSpace white_spaces[] = {
    {"space", " "},
    {"no_break_space", "\xc2\xa0"},
    {"ogham_space_mark", "\xe1\x9a\x80"},
    {"en_quad", "\xe2\x80\x80"},
    {"em_quad", "\xe2\x80\x81"},
    {"en_space", "\xe2\x80\x82"},
    {"em_space", "\xe2\x80\x83"},
    {"three_per_em_space", "\xe2\x80\x84"},
    {"four_per_em_space", "\xe2\x80\x85"},
    {"six_per_em_space", "\xe2\x80\x86"},
    {"figure_space", "\xe2\x80\x87"},
    {"punctuation_space", "\xe2\x80\x88"},
    {"thin_space", "\xe2\x80\x89"},
    {"hair_space", "\xe2\x80\x8a"},
    {"narrow_no_break_space", "\xe2\x80\xaf"},
    {"medium_mathematical_space", "\xe2\x81\x9f"},
    {"ideographic_space", "\xe3\x80\x80"},
};

// Adds four rows for each white space to the fixed ones. For "space" the texts are " dave", "dave
// ", " " alone and "dave smith"; only the last is an identity, and none is a namespace.
std::vector<TextRow> identity_and_text_rows()
{
    std::vector<TextRow> rows(std::begin(text_rows), std::end(text_rows));
    // ' dave ' is no second dave; "dave smith" is a name.
    const char *const at_an_end = "identity: begins or ends with white space";
    for (const WhiteSpace &space : white_spaces) {
        const std::string name = space.name;
        rows.push_back(
            {name + "_first", space.utf8 + std::string("dave"), false, false, nullptr, at_an_end});
        rows.push_back(
            {name + "_last", "dave" + std::string(space.utf8), false, false, nullptr, at_an_end});
        // A text of nothing but white space is refused for its ends, with the same reason, and not
        // as an empty identity.
        rows.push_back({name + "_alone", space.utf8, false, false, nullptr, at_an_end});
        rows.push_back(
            {name + "_inside", "dave" + std::string(space.utf8) + "smith", true, false, nullptr});
    }
    return rows;
}

class TextRuleTest : public testing::TestWithParam<TextRow> {};

// Puts one text through both rules and the printing. The rules are independent: "alice 2027" is a
// good identity but no namespace.
TEST_P(TextRuleTest, KeepsTheRules)
{
    const TextRow &row = GetParam();
    const Status identity = check_identity(row.text);
    EXPECT_EQ(identity.ok(), row.identity) << identity.why;
    EXPECT_EQ(identity.code, row.identity ? IBS_OK : IBS_INVALID_ARGUMENT);
    // The reason is compared whole, so a text refused under some other rule does not pass for one
    // refused because of its white space.
    if (row.refused != nullptr) {
        EXPECT_EQ(identity.why, row.refused);
    }
    const Status ns = check_namespace(row.text);
    EXPECT_EQ(ns.ok(), row.ns) << ns.why;
    EXPECT_EQ(ns.code, row.ns ? IBS_OK : IBS_INVALID_ARGUMENT);
    if (row.printed != nullptr) {
        EXPECT_EQ(escape_text(row.text), row.printed);
    }
}

// ValuesIn copies the rows, so the vector returned by the function need not outlive this
// statement.
INSTANTIATE_TEST_SUITE_P(Texts, TextRuleTest, testing::ValuesIn(identity_and_text_rows()),
                         RowName());

}  // namespace
