// The program's calls that the tests can make fail: the C library's calloc and the
// libcrypto functions it calls. Each line is FAULTABLE(result type, name, the result that
// reports a failure, parameter list, argument list); the includer defines FAULTABLE, and
// FAULTABLE_HEAP for calloc, which the C library declares as not throwing.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>

// clang-format off
// (the parameter lists keep the look of declarations)
FAULTABLE_HEAP(void *, calloc, nullptr, (std::size_t count, std::size_t size), (count, size))
FAULTABLE(BN_CTX *, BN_CTX_new, nullptr, (void), ())
FAULTABLE(BIGNUM *, BN_CTX_get, nullptr, (BN_CTX *ctx), (ctx))
FAULTABLE(BIGNUM *, BN_new, nullptr, (void), ())
FAULTABLE(int, BN_hex2bn, 0, (BIGNUM **a, const char *str), (a, str))
FAULTABLE(int, BN_generate_prime_ex, 0,
          (BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem, BN_GENCB *cb),
          (ret, bits, safe, add, rem, cb))
FAULTABLE(int, BN_sub, 0, (BIGNUM *r, const BIGNUM *a, const BIGNUM *b), (r, a, b))
FAULTABLE(int, BN_gcd, 0, (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx), (r, a, b, ctx))
FAULTABLE(int, BN_mul, 0, (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx), (r, a, b, ctx))
FAULTABLE(int, BN_sub_word, 0, (BIGNUM *a, BN_ULONG w), (a, w))
FAULTABLE(BIGNUM *, BN_mod_inverse, nullptr, (BIGNUM *r, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx),
          (r, a, n, ctx))
FAULTABLE(int, BN_mod_exp, 0,
          (BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx),
          (r, a, p, m, ctx))
FAULTABLE(int, BN_mod_mul, 0,
          (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx),
          (r, a, b, m, ctx))
FAULTABLE(int, BN_priv_rand, 0, (BIGNUM *r, int bits, int top, int bottom), (r, bits, top, bottom))
FAULTABLE(int, BN_bn2binpad, -1, (const BIGNUM *a, unsigned char *to, int tolen), (a, to, tolen))
FAULTABLE(BIGNUM *, BN_bin2bn, nullptr, (const unsigned char *s, int len, BIGNUM *ret), (s, len, ret))
FAULTABLE(EVP_MD_CTX *, EVP_MD_CTX_new, nullptr, (void), ())
FAULTABLE(int, EVP_DigestInit, 0, (EVP_MD_CTX *ctx, const EVP_MD *type), (ctx, type))
FAULTABLE(int, EVP_DigestUpdate, 0, (EVP_MD_CTX *ctx, const void *d, std::size_t cnt), (ctx, d, cnt))
FAULTABLE(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s),
          (ctx, md, s))
FAULTABLE(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_name, nullptr,
          (OSSL_LIB_CTX *libctx, const char *name, const char *propquery), (libctx, name, propquery))
FAULTABLE(int, EVP_PKEY_keygen_init, 0, (EVP_PKEY_CTX *ctx), (ctx))
FAULTABLE(int, EVP_PKEY_CTX_set_params, 0, (EVP_PKEY_CTX *ctx, const OSSL_PARAM *params), (ctx, params))
FAULTABLE(int, EVP_PKEY_generate, 0, (EVP_PKEY_CTX *ctx, EVP_PKEY **pkey), (ctx, pkey))
FAULTABLE(int, EVP_PKEY_get_bn_param, 0, (const EVP_PKEY *pkey, const char *key_name, BIGNUM **bn),
          (pkey, key_name, bn))
// clang-format on
