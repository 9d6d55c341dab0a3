// What the demonstrations' small public exponents give away: anyone who knows only n, e and
// an identity i signs any message as that identity. Each row takes a key of one
// demonstration's kind, hands the forger its public part alone, and shows that the
// verifier accepts the forgery.

#include "core/owned.h"
#include "demo/signature/demonstrations.h"
#include "demo/signature/scheme.h"

#include "tests/support/row_name.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct Forgery {
    BignumPtr t{BN_new()};
    BignumPtr s{BN_new()};
    int tries = 0;
};

// For a small e: pick a in {1, 2} and any b, commit to t = i^a * b^e mod n and take
// h = hash(t, m). When e divides 1 + a*h, the answer s = i^((1 + a*h)/e) * b^h mod n has
// s^e = i^(1 + a*h) * b^(e*h) = i * (i^a * b^e)^h = i * t^h (mod n). For e = 1 every try
// succeeds (s = i^(1+h) * b^h); for e = 3 about one in three does. Returns false when
// max_tries tries found none.
bool forge(Forgery *forgery, const BIGNUM *n, const BIGNUM *e, const BIGNUM *i, const char *m,
           int max_tries, BN_CTX *ctx)
{
    const BN_ULONG small_e = BN_get_word(e);
    const BignumPtr a(BN_new());
    const BignumPtr b(BN_new());
    const BignumPtr h(BN_new());
    const BignumPtr power(BN_new());
    const BignumPtr b_e(BN_new());
    const BignumPtr exponent(BN_new());
    // BN_get_word answers all ones for a number that does not fit in a word.
    if (small_e == 0 || small_e == static_cast<BN_ULONG>(-1) || forgery->t == nullptr
        || forgery->s == nullptr || a == nullptr || b == nullptr || h == nullptr || power == nullptr
        || b_e == nullptr || exponent == nullptr)
        return false;

    for (forgery->tries = 1; forgery->tries <= max_tries; ++forgery->tries) {
        if (BN_set_word(a.get(), 1 + forgery->tries % 2) != 1 || BN_rand_range(b.get(), n) != 1
            || BN_is_zero(b.get()) == 1)
            continue;
        if (BN_mod_exp(power.get(), i, a.get(), n, ctx) != 1
            || BN_mod_exp(b_e.get(), b.get(), e, n, ctx) != 1
            || BN_mod_mul(forgery->t.get(), power.get(), b_e.get(), n, ctx) != 1
            || hash_commitment(h.get(), forgery->t.get(), m) != nullptr)
            return false;

        // exponent = 1 + a*h, which must be a multiple of e.
        if (BN_mul(exponent.get(), a.get(), h.get(), ctx) != 1
            || BN_add_word(exponent.get(), 1) != 1)
            return false;
        if (BN_mod_word(exponent.get(), small_e) != 0)
            continue;
        if (BN_div_word(exponent.get(), small_e) == static_cast<BN_ULONG>(-1)
            || BN_mod_exp(power.get(), i, exponent.get(), n, ctx) != 1
            || BN_mod_exp(b_e.get(), b.get(), h.get(), n, ctx) != 1
            || BN_mod_mul(forgery->s.get(), power.get(), b_e.get(), n, ctx) != 1)
            return false;
        return true;
    }
    return false;
}

struct KeyKind {
    const char *name;
    KeyStep make_key;
    BN_ULONG e;
    // Each try fails with probability 2/3 for e = 3: 64 tries all fail with probability
    // (2/3)^64, below 1e-11.
    int max_tries;
};

void PrintTo(const KeyKind &kind, std::ostream *os)
{
    *os << kind.name;
}

class ForgeryTest : public testing::TestWithParam<KeyKind> {};

TEST_P(ForgeryTest, VerifiesWithoutThePrivateKey)
{
    const KeyKind &kind = GetParam();
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr n(BN_new());
    const BignumPtr e(BN_new());
    const BignumPtr i(BN_new());
    // The key authority's alone: the forger never sees it.
    const SecretBignumPtr d = new_secret_bignum();
    ASSERT_TRUE(ctx && n && e && i && d);
    ASSERT_EQ(kind.make_key(n.get(), e.get(), d.get(), ctx.get()), nullptr);
    ASSERT_EQ(BN_get_word(e.get()), kind.e);
    ASSERT_EQ(BN_set_word(i.get(), 0x23), 1);

    const char *m = "pay the bearer 1000";
    Forgery forgery;
    ASSERT_TRUE(forge(&forgery, n.get(), e.get(), i.get(), m, kind.max_tries, ctx.get()))
        << "no forgery in " << kind.max_tries << " tries";

    const BignumPtr lhs(BN_new());
    const BignumPtr rhs(BN_new());
    ASSERT_TRUE(lhs && rhs);
    ASSERT_EQ(verify_signature(lhs.get(), rhs.get(), forgery.s.get(), forgery.t.get(), i.get(),
                               e.get(), n.get(), m, ctx.get()),
              nullptr);
    EXPECT_EQ(BN_cmp(lhs.get(), rhs.get()), 0) << "after " << forgery.tries << " tries";
    EXPECT_EQ(BN_is_zero(forgery.t.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(DemonstrationKeys, ForgeryTest,
                         testing::Values(KeyKind{"built_e1", build_key, 1, 1},
                                         KeyKind{"generated_e3", generate_key, 3, 64}),
                         RowName());

}  // namespace
