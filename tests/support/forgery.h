#ifndef IBS_TESTS_IBS_FORGERY_H
#define IBS_TESTS_IBS_FORGERY_H

// The demonstration's forgery under e = 3, aimed at an authority of the profile: from n,
// I and the file's digest alone, never d or g, it picks t = I * b^3 and, once 3 divides
// 1 + h, answers s = I^((1 + h)/3) * b^h, so that s^3 = I * t^h. Under e = 2^256 + 297
// the verifier must refuse it.

#include "core/owned.h"
#include "library/profile/operations.h"
#include "tests/support/done.h"

#include <gtest/gtest.h>

#include <string>

inline void put_number(Bytes &octets, const BIGNUM *x)
{
    octets.assign(modulus_bytes, 0);
    ASSERT_EQ(BN_bn2binpad(x, octets.data(), static_cast<int>(octets.size())),
              static_cast<int>(modulus_bytes));
}

// Draws b until 3 divides 1 + h for t = I * b^3, and leaves k = (1 + h) / 3.
inline bool draw_forgeable_t(const AuthorityPublicKey &authority, const std::string &id,
                             const FileDigest &m, const BIGNUM *i, BIGNUM *b, BIGNUM *t, BIGNUM *h,
                             BIGNUM *k, BN_CTX *ctx)
{
    const BIGNUM *n = authority.n.get();
    const BignumPtr three(BN_new());
    if (three == nullptr || BN_set_word(three.get(), 3) != 1)
        return false;
    for (int tries = 0; tries < 64; ++tries) {
        const bool drawn = BN_rand_range(b, n) == 1 && BN_mod_exp(t, b, three.get(), n, ctx) == 1
                           && BN_mod_mul(t, t, i, n, ctx) == 1
                           && challenge_value(h, authority, id, default_namespace, t, m).ok()
                           && BN_copy(k, h) != nullptr && BN_add_word(k, 1) == 1;
        // BN_div_word leaves the quotient in k and returns the remainder.
        if (!drawn)
            return false;
        if (BN_div_word(k, 3) == 0)
            return true;
    }
    return false;
}

// A signature of m by id in the default namespace, forged as above.
inline void forge_small_exponent(const AuthorityPublicKey &authority, const std::string &id,
                                 const FileDigest &m, Signature &forged)
{
    const BIGNUM *n = authority.n.get();
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    const BignumPtr b(BN_new());
    const BignumPtr t(BN_new());
    const BignumPtr h(BN_new());
    const BignumPtr k(BN_new());
    const BignumPtr s(BN_new());
    const BignumPtr b_h(BN_new());
    ASSERT_TRUE(ctx != nullptr && i != nullptr && b != nullptr && t != nullptr && h != nullptr
                && k != nullptr && s != nullptr && b_h != nullptr);
    ASSERT_TRUE(done(identity_value(i.get(), authority, id, ctx.get())));
    ASSERT_TRUE(
        draw_forgeable_t(authority, id, m, i.get(), b.get(), t.get(), h.get(), k.get(), ctx.get()))
        << "no try of 64 gave 3 | 1 + h";
    ASSERT_TRUE(BN_mod_exp(s.get(), i.get(), k.get(), n, ctx.get()) == 1
                && BN_mod_exp(b_h.get(), b.get(), h.get(), n, ctx.get()) == 1
                && BN_mod_mul(s.get(), s.get(), b_h.get(), n, ctx.get()) == 1);

    forged.authority = authority.fingerprint;
    forged.identity = id;
    forged.ns = default_namespace;
    put_number(forged.t, t.get());
    put_number(forged.s, s.get());
}

#endif
