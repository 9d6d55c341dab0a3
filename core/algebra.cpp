#include "core/algebra.h"

#include "core/owned.h"

const char *commit(BIGNUM *t, const BIGNUM *r, const BIGNUM *e, const BIGNUM *n, BN_CTX *ctx)
{
    return BN_mod_exp(t, r, e, n, ctx) == 1 ? nullptr : "t";
}

const char *respond(BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *h, const BIGNUM *n,
                    BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *r_h = BN_CTX_get(ctx);
    if (r_h == nullptr)
        return "ctx";
    if (BN_mod_exp(r_h, r, h, n, ctx) != 1 || BN_mod_mul(s, g, r_h, n, ctx) != 1)
        return "s";
    return nullptr;
}

const char *check_sides(BIGNUM *lhs, BIGNUM *rhs, const BIGNUM *s, const BIGNUM *t, const BIGNUM *i,
                        const BIGNUM *e, const BIGNUM *h, const BIGNUM *n, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *t_h = BN_CTX_get(ctx);
    if (t_h == nullptr)
        return "ctx";
    if (BN_mod_exp(t_h, t, h, n, ctx) != 1 || BN_mod_mul(rhs, i, t_h, n, ctx) != 1)
        return "rhs";
    if (BN_mod_exp(lhs, s, e, n, ctx) != 1)
        return "lhs";
    return nullptr;
}

const char *commit_consttime(BIGNUM *t, const BIGNUM *r, const BIGNUM *e, const BIGNUM *n,
                             BN_MONT_CTX *mont, BN_CTX *ctx)
{
    return BN_mod_exp_mont_consttime(t, r, e, n, ctx, mont) == 1 ? nullptr : "t";
}

const char *respond_consttime(BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *h,
                              const BIGNUM *n, BN_MONT_CTX *mont, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *r_h = BN_CTX_get(ctx);
    BIGNUM *g_m = BN_CTX_get(ctx);
    if (r_h == nullptr || g_m == nullptr)
        return "ctx";
    // Both factors stay secret: r^h by the fixed-window ladder, and the product by
    // Montgomery multiplication, whose final reduction does not branch on the value.
    BN_set_flags(r_h, BN_FLG_CONSTTIME);
    BN_set_flags(g_m, BN_FLG_CONSTTIME);
    if (BN_mod_exp_mont_consttime(r_h, r, h, n, ctx, mont) != 1
        || BN_to_montgomery(g_m, g, mont, ctx) != 1
        || BN_mod_mul_montgomery(s, g_m, r_h, mont, ctx) != 1)
        return "s";
    return nullptr;
}
