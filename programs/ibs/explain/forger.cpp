#include "programs/ibs/explain/forger.h"

#include "core/algebra.h"

namespace {

enum class Try { forged, again, failed };

// One try with a = 1 or 2 (alternately) and a fresh b.
Try try_once(Forgery &forgery, const BIGNUM *n, const BIGNUM *e, BN_ULONG small_e, const BIGNUM *i,
             const VerifierHash &hash, BN_CTX *ctx, const char *&failed)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *i_a = BN_CTX_get(ctx);
    BIGNUM *b_e = BN_CTX_get(ctx);
    BIGNUM *i_k = BN_CTX_get(ctx);
    failed = "ctx";
    if (i_a == nullptr || b_e == nullptr || i_k == nullptr)
        return Try::failed;
    failed = "b";
    if (BN_set_word(forgery.a.get(), 2 - forgery.tries % 2) != 1
        || BN_rand_range(forgery.b.get(), n) != 1)
        return Try::failed;
    if (BN_is_zero(forgery.b.get()) != 0)
        return Try::again;
    // b^e is a commitment as the signer makes one, with b for r.
    failed = "t";
    if (BN_mod_exp(i_a, i, forgery.a.get(), n, ctx) != 1
        || commit(b_e, forgery.b.get(), e, n, ctx) != nullptr
        || BN_mod_mul(forgery.t.get(), i_a, b_e, n, ctx) != 1)
        return Try::failed;
    failed = "h";
    if (!hash(forgery.h.get(), forgery.t.get()))
        return Try::failed;
    failed = "1+a*h";
    if (BN_mul(forgery.exponent.get(), forgery.a.get(), forgery.h.get(), ctx) != 1
        || BN_add_word(forgery.exponent.get(), 1) != 1)
        return Try::failed;
    const BN_ULONG remainder = BN_mod_word(forgery.exponent.get(), small_e);
    if (remainder == static_cast<BN_ULONG>(-1))
        return Try::failed;
    if (remainder != 0)
        return Try::again;
    // BN_div_word leaves the quotient and returns the remainder, known to be 0 here.
    failed = "k";
    if (BN_copy(forgery.k.get(), forgery.exponent.get()) == nullptr
        || BN_div_word(forgery.k.get(), small_e) != 0)
        return Try::failed;
    // s is the signer's answer g * r^h, with i^k standing in for the user key and b for r.
    failed = "s";
    if (BN_mod_exp(i_k, i, forgery.k.get(), n, ctx) != 1
        || respond(forgery.s.get(), i_k, forgery.b.get(), forgery.h.get(), n, ctx) != nullptr)
        return Try::failed;
    failed = nullptr;
    return Try::forged;
}

}  // namespace

const char *forge(Forgery &forgery, const BIGNUM *n, const BIGNUM *e, const BIGNUM *i,
                  const VerifierHash &hash, BN_CTX *ctx)
{
    if (forgery.a == nullptr || forgery.b == nullptr || forgery.t == nullptr || forgery.h == nullptr
        || forgery.exponent == nullptr || forgery.k == nullptr || forgery.s == nullptr)
        return "forgery";
    // BN_get_word answers all ones for a number that does not fit in a word.
    const BN_ULONG small_e = BN_get_word(e);
    if (small_e == 0 || small_e == static_cast<BN_ULONG>(-1))
        return "e";
    forgery.forged = false;
    for (forgery.tries = 1; forgery.tries <= forger_tries; ++forgery.tries) {
        const char *failed = nullptr;
        switch (try_once(forgery, n, e, small_e, i, hash, ctx, failed)) {
        case Try::forged:
            forgery.forged = true;
            return nullptr;
        case Try::failed:
            return failed;
        case Try::again:
            break;
        }
    }
    forgery.tries = forger_tries;
    return nullptr;
}
