// The constant-time and the simultaneous forms of core/algebra.h against the plain forms,
// on the profile's modulus, with random values and the exponents whose windows are edges.

#include "core/algebra.h"

#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The known authority's n, its Montgomery context and its factor p.
class Modulus : public testing::Test {
protected:
    // Members are initialised in the order they are declared, so authority must stay above n and
    // mont: both are plain pointers borrowed from it and live only as long as it does.
    AuthorityKey authority = known::authority();
    const BIGNUM *n = authority.pub.n.get();
    BN_MONT_CTX *mont = authority.pub.mont.get();
    BnCtxPtr ctx{BN_CTX_new()};

    // "e" is the profile's exponent, "random" 256 random bits, "random_below_n" a value
    // in [0, n), "n-1" that value; anything else is hex.
    [[nodiscard]] BignumPtr value(const std::string &what) const
    {
        // This function returns a value, and GoogleTest's ASSERT macros work only in functions
        // that return void, so each step is checked with EXPECT and a failure does not stop the
        // function.
        BignumPtr x(BN_new());
        EXPECT_NE(x, nullptr);
        if (what == "e") {
            EXPECT_NE(BN_copy(x.get(), authority.pub.e.get()), nullptr);
        } else if (what == "random") {
            // The top bit is left to chance, so the number may be shorter than 256 bits but always
            // stays below 2^256.
            EXPECT_EQ(BN_rand(x.get(), 256, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), 1);
        } else if (what == "random_below_n") {
            EXPECT_EQ(BN_rand_range(x.get(), n), 1);
        } else if (what == "n-1") {
            EXPECT_NE(BN_copy(x.get(), n), nullptr);
            EXPECT_EQ(BN_sub_word(x.get(), 1), 1);
        } else {
            // BN_hex2bn takes a pointer to a pointer and fills the number that is already there,
            // so x gives up ownership for the call and takes it back afterwards. The digits are
            // hex: "10001" gives 65537 and "400" gives 1024.
            BIGNUM *read = x.release();
            EXPECT_NE(BN_hex2bn(&read, what.c_str()), 0) << what;
            x.reset(read);
        }
        return x;
    }

    [[nodiscard]] BignumPtr montgomery(const BIGNUM *x) const
    {
        BignumPtr m(BN_new());
        EXPECT_EQ(BN_to_montgomery(m.get(), x, mont, ctx.get()), 1);
        return m;
    }

    // Undoes montgomery(). The results of joint_power and invert_all pass through here before they
    // are compared with plain values.
    [[nodiscard]] BignumPtr usual(const BIGNUM *m) const
    {
        BignumPtr x(BN_new());
        EXPECT_EQ(BN_from_montgomery(x.get(), m, mont, ctx.get()), 1);
        return x;
    }
};

// OPENSSL_free is a macro and cannot be a template argument, so this function stands in for it as
// the deleter in Owned.
void free_text(char *text)
{
    OPENSSL_free(text);
}

// Numbers are compared as hex text so that a failed expectation prints both of them; a failed
// conversion reads "(none)".
std::string hex(const BIGNUM *x)
{
    const Owned<char, free_text> text(BN_bn2hex(x));
    return text == nullptr ? "(none)" : text.get();
}

// These strings must be defined above the row tables, which copy them during the same file's
// dynamic initialisation. This one is 2^256 - 1, the largest exponent that fits in 256 bits.
const std::string every_bit(64, 'F');
const std::string top_bit = "8" + std::string(63, '0');
const std::string each_digit_one(64, '1');
const std::string every_digit = "FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210FEDCBA9876543210";
// 2^255 + 1: two set bits with 254 zero bits between them.
const std::string far_apart = "8" + std::string(62, '0') + "1";

// t = r^e and s = g * r^h by one chain, and b^k, against BN_mod_exp and BN_mod_mul.
struct ChainRow {
    const char *name;
    std::string e;
    std::string h;
    std::string r;  // also the base of power_consttime, whose exponent is e
};

// GoogleTest finds this by the row's type, so it must stay in the row's namespace; without it a
// failure would show the struct as raw bytes.
void PrintTo(const ChainRow &row, std::ostream *os)
{
    *os << row.name;
}

// Some rows have results known beforehand: h = 0 leaves s = g, h = 1 gives s = g * r, e = 0 gives
// t = 1, and r = n - 1 with an odd e gives t = n - 1.
const ChainRow chain_rows[] = {
    {"profile_e", "e", "random", "random_below_n"},
    {"h_zero", "e", "0", "random_below_n"},
    {"h_one", "e", "1", "random_below_n"},
    {"h_every_bit", "e", every_bit, "random_below_n"},
    {"h_top_bit", "e", top_bit, "random_below_n"},
    {"h_each_digit_one", "e", each_digit_one, "random_below_n"},
    {"h_every_digit", "e", every_digit, "random_below_n"},
    {"r_one", "e", "random", "1"},
    {"r_n_minus_1", "e", "random", "n-1"},
    {"e_65537", "10001", "random", "random_below_n"},
    {"e_three", "3", "random", "random_below_n"},
    {"e_even", "400", "random", "random_below_n"},
    {"e_one", "1", "random", "random_below_n"},
    {"e_zero", "0", "random", "random_below_n"},
};

// Modulus already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChainTest : public Modulus, public testing::WithParamInterface<ChainRow> {};

TEST_P(ChainTest, MatchesThePlainForms)
{
    const ChainRow &row = GetParam();
    // One stored power for each window of a 256-bit exponent; windows of 4 bits, for instance,
    // would need 64.
    constexpr int count = 256 / window_bits;
    // owned keeps the numbers alive while chain holds the bare pointers that the functions take.
    // Growth of the vector moves the owners, not the numbers, so the pointers stay valid.
    std::vector<SecretBignumPtr> owned;
    std::array<BIGNUM *, count> chain{};
    for (BIGNUM *&power : chain) {
        owned.push_back(new_secret_bignum());
        power = owned.back().get();
    }
    const BignumPtr e = value(row.e);
    const BignumPtr h = value(row.h);
    const BignumPtr r = value(row.r);
    const BignumPtr g = value("random_below_n");
    const BignumPtr t(BN_new());
    const BignumPtr s(BN_new());
    const BignumPtr x(BN_new());
    const BignumPtr plain(BN_new());
    // This has to run before respond_chain, which is not given r and works from the powers left in
    // chain.
    ASSERT_EQ(commit_chain(t.get(), chain.data(), count, r.get(), e.get(), mont, ctx.get()),
              nullptr);
    // plain holds the expected t here and the expected s further down, so each comparison must
    // come before the next use overwrites it.
    ASSERT_EQ(commit(plain.get(), r.get(), e.get(), n, ctx.get()), nullptr);
    EXPECT_EQ(hex(t.get()), hex(plain.get()));
    ASSERT_EQ(respond_chain(s.get(), g.get(), chain.data(), count, h.get(), mont, ctx.get()),
              nullptr);
    ASSERT_EQ(respond(plain.get(), g.get(), r.get(), h.get(), n, ctx.get()), nullptr);
    EXPECT_EQ(hex(s.get()), hex(plain.get()));

    // The expected value is t, which was matched against the plain form above.
    ASSERT_EQ(power_consttime(x.get(), r.get(), e.get(), mont, ctx.get()), nullptr);
    EXPECT_EQ(hex(x.get()), hex(t.get()));

    // An h beyond the chain's powers is refused, not answered wrongly.
    ASSERT_EQ(BN_set_bit(h.get(), 256), 1);
    // Bit 256 is the first beyond a 256-bit exponent, so even the row with h = 0 now has an h of
    // 257 bits. A refusal is the name of the value not computed, where success is nullptr.
    EXPECT_STREQ(respond_chain(s.get(), g.get(), chain.data(), count, h.get(), mont, ctx.get()),
                 "s");
}

INSTANTIATE_TEST_SUITE_P(Exponents, ChainTest, testing::ValuesIn(chain_rows), RowName());

// a^p * b^q by one simultaneous exponentiation, against two BN_mod_exp and a product.
struct JointRow {
    const char *name;
    std::string p;
    std::string q;
};

void PrintTo(const JointRow &row, std::ostream *os)
{
    *os << row.name;
}

// With both exponents zero the product is 1; with one zero it is the other power alone. In
// q_longer p has two bits against up to 256 in q, and in same_bits every set bit falls in both
// exponents at once.
const JointRow joint_rows[] = {
    {"e_and_a_challenge", "e", "random"},
    {"both_zero", "0", "0"},
    {"p_zero", "0", "random"},
    {"q_zero", "e", "0"},
    {"q_one", "e", "1"},
    {"q_every_bit", "e", every_bit},
    {"q_far_apart", "e", far_apart},
    {"q_longer", "3", "random"},
    {"same_bits", "e", "e"},
};

class JointTest : public Modulus, public testing::WithParamInterface<JointRow> {};

TEST_P(JointTest, MatchesThePlainForm)
{
    const JointRow &row = GetParam();
    const BignumPtr a = value("random_below_n");
    const BignumPtr b = value("random_below_n");
    const BignumPtr p = value(row.p);
    const BignumPtr q = value(row.q);
    const BignumPtr a_p(BN_new());
    const BignumPtr b_q(BN_new());
    const BignumPtr plain(BN_new());
    const BignumPtr x(BN_new());
    ASSERT_TRUE(BN_mod_exp(a_p.get(), a.get(), p.get(), n, ctx.get()) == 1
                && BN_mod_exp(b_q.get(), b.get(), q.get(), n, ctx.get()) == 1
                && BN_mod_mul(plain.get(), a_p.get(), b_q.get(), n, ctx.get()) == 1);
    // The bases go in as Montgomery forms and the exponents as they are. The two temporary forms
    // last until the call has returned, so the bare pointers taken from them are good throughout
    // it.
    ASSERT_EQ(joint_power(x.get(), montgomery(a.get()).get(), p.get(), montgomery(b.get()).get(),
                          q.get(), mont, ctx.get()),
              nullptr);
    EXPECT_EQ(hex(usual(x.get()).get()), hex(plain.get()));
}

INSTANTIATE_TEST_SUITE_P(Exponents, JointTest, testing::ValuesIn(joint_rows), RowName());

// One inversion for many values: each inverse against BN_mod_inverse's; a value that has
// none (the factor p) spoils the whole batch, says so, and leaves no error behind.
struct InversionRow {
    const char *name;
    int count;
    // The index counts from 0.
    int factor_at;  // where p stands among the values, or -1
};

void PrintTo(const InversionRow &row, std::ostream *os)
{
    *os << row.name;
}

class InversionTest : public Modulus, public testing::WithParamInterface<InversionRow> {};

TEST_P(InversionTest, InvertsEachValue)
{
    const InversionRow &row = GetParam();
    std::vector<BignumPtr> values;
    std::vector<BignumPtr> inverses;
    std::vector<const BIGNUM *> value_view;
    std::vector<BIGNUM *> inverse_view;
    BIGNUM *read_p = nullptr;
    // With read_p null the library allocates the number and the caller must free it; the owner on
    // the next line clears it too, since p is a secret factor.
    ASSERT_EQ(EVP_PKEY_get_bn_param(authority.pkey.get(), "rsa-factor1", &read_p), 1);
    const SecretBignumPtr p(read_p);
    for (int k = 0; k < row.count; ++k) {
        values.push_back(k == row.factor_at ? BignumPtr(BN_dup(p.get())) : value("random_below_n"));
        inverses.emplace_back(BN_new());
        value_view.push_back(values.back().get());
        inverse_view.push_back(inverses.back().get());
    }
    // Empties the error queue first, so that an entry seen after the call can only come from
    // invert_all.
    ERR_clear_error();
    const char *failed =
        invert_all(inverse_view.data(), value_view.data(), row.count, n, mont, ctx.get());
    EXPECT_EQ(ERR_peek_error(), 0UL);
    // p divides n, so it has no inverse modulo n. The batch then fails as a whole, and its outputs
    // are not looked at.
    if (row.factor_at >= 0) {
        EXPECT_STREQ(failed, "inverse");
        return;
    }
    ASSERT_EQ(failed, nullptr);
    const BignumPtr expected(BN_new());
    for (int k = 0; k < row.count; ++k) {
        ASSERT_NE(BN_mod_inverse(expected.get(), value_view[k], n, ctx.get()), nullptr);
        // The values went in as ordinary numbers, but the inverses come out in Montgomery form and
        // are converted before the comparison.
        EXPECT_EQ(hex(usual(inverse_view[k]).get()), hex(expected.get())) << "value " << k;
    }
}

// The last row puts p at index 3 of 5, with random values both before and after it.
INSTANTIATE_TEST_SUITE_P(Batches, InversionTest,
                         testing::Values(InversionRow{"one", 1, -1}, InversionRow{"two", 2, -1},
                                         InversionRow{"seven", 7, -1},
                                         InversionRow{"factor_alone", 1, 0},
                                         InversionRow{"factor_among_others", 5, 3}),
                         RowName());

}  // namespace
