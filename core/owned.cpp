/*
 * Makes numbers for secret values, flagged constant-time before callers get them.
 */
#include "core/owned.h"

SecretBignumPtr new_secret_bignum()
{
    SecretBignumPtr x(BN_new());
    if (x != nullptr)
        BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    return x;
}
