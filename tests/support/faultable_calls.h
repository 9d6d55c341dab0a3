// The programs' calls that the tests can make fail: the C library's calloc, the libcrypto
// functions they call, and ibs's system calls. Each line is FAULTABLE(result type, name,
// the result that reports a failure, parameter list, argument list); the includer defines
// FAULTABLE, FAULTABLE_HEAP for calloc, which the C library declares as not throwing, and
// FAULTABLE_SYSTEM for a system call, which also sets errno, and FAULTABLE_REUSED for a call
// whose work fault::ReusedWork spares. The system calls are listed apart, POSIX's and
// Windows'.

#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdio>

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
FAULTABLE_REUSED(int, EVP_PKEY_generate, 0, (EVP_PKEY_CTX *ctx, EVP_PKEY **pkey), (ctx, pkey))
FAULTABLE(int, EVP_PKEY_get_bn_param, 0, (const EVP_PKEY *pkey, const char *key_name, BIGNUM **bn),
          (pkey, key_name, bn))
// ibs's alone.
FAULTABLE(int, BN_mod, 0, (BIGNUM *rem, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx), (rem, m, d, ctx))
FAULTABLE(BN_MONT_CTX *, BN_MONT_CTX_new, nullptr, (void), ())
FAULTABLE(int, BN_MONT_CTX_set, 0, (BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx), (mont, mod, ctx))
FAULTABLE(int, BN_to_montgomery, 0, (BIGNUM *r, const BIGNUM *a, BN_MONT_CTX *mont, BN_CTX *ctx),
          (r, a, mont, ctx))
FAULTABLE(int, BN_mod_mul_montgomery, 0,
          (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_MONT_CTX *mont, BN_CTX *ctx),
          (r, a, b, mont, ctx))
FAULTABLE(int, BN_mod_exp_mont_consttime, 0,
          (BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx, BN_MONT_CTX *in_mont),
          (rr, a, p, m, ctx, in_mont))
FAULTABLE(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl), (ctx, type, impl))
FAULTABLE(int, EVP_DigestFinalXOF, 0, (EVP_MD_CTX *ctx, unsigned char *md, std::size_t len), (ctx, md, len))
FAULTABLE(int, EVP_Digest, 0,
          (const void *data, std::size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type,
           ENGINE *impl),
          (data, count, md, size, type, impl))
FAULTABLE(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_pkey, nullptr,
          (OSSL_LIB_CTX *libctx, EVP_PKEY *pkey, const char *propquery), (libctx, pkey, propquery))
FAULTABLE(int, EVP_PKEY_CTX_set_rsa_keygen_bits, 0, (EVP_PKEY_CTX *ctx, int bits), (ctx, bits))
FAULTABLE(int, EVP_PKEY_CTX_set_rsa_keygen_primes, 0, (EVP_PKEY_CTX *ctx, int primes), (ctx, primes))
FAULTABLE(int, EVP_PKEY_CTX_set1_rsa_keygen_pubexp, 0, (EVP_PKEY_CTX *ctx, BIGNUM *pubexp), (ctx, pubexp))
FAULTABLE(int, EVP_PKEY_decrypt_init, 0, (EVP_PKEY_CTX *ctx), (ctx))
FAULTABLE(int, EVP_PKEY_CTX_set_rsa_padding, 0, (EVP_PKEY_CTX *ctx, int pad_mode), (ctx, pad_mode))
FAULTABLE(int, EVP_PKEY_decrypt, 0,
          (EVP_PKEY_CTX *ctx, unsigned char *out, std::size_t *outlen, const unsigned char *in, std::size_t inlen),
          (ctx, out, outlen, in, inlen))
FAULTABLE(OSSL_ENCODER_CTX *, OSSL_ENCODER_CTX_new_for_pkey, nullptr,
          (const EVP_PKEY *pkey, int selection, const char *output_type, const char *output_struct,
           const char *propquery),
          (pkey, selection, output_type, output_struct, propquery))
FAULTABLE(int, OSSL_ENCODER_to_data, 0, (OSSL_ENCODER_CTX *ctx, unsigned char **pdata, std::size_t *pdata_len),
          (ctx, pdata, pdata_len))
FAULTABLE(OSSL_DECODER_CTX *, OSSL_DECODER_CTX_new_for_pkey, nullptr,
          (EVP_PKEY **pkey, const char *input_type, const char *input_struct, const char *keytype,
           int selection, OSSL_LIB_CTX *libctx, const char *propquery),
          (pkey, input_type, input_struct, keytype, selection, libctx, propquery))
FAULTABLE(int, OSSL_DECODER_from_data, 0,
          (OSSL_DECODER_CTX *ctx, const unsigned char **pdata, std::size_t *pdata_len),
          (ctx, pdata, pdata_len))
FAULTABLE(int, i2d_PUBKEY, -1, (const EVP_PKEY *a, unsigned char **pp), (a, pp))
FAULTABLE(int, i2d_PKCS8_PRIV_KEY_INFO, -1, (const PKCS8_PRIV_KEY_INFO *a, unsigned char **out), (a, out))
FAULTABLE(int, i2d_X509_SIG, -1, (const X509_SIG *a, unsigned char **out), (a, out))
FAULTABLE(int, RAND_bytes, 0, (unsigned char *buf, int num), (buf, num))
FAULTABLE(int, RAND_priv_bytes, 0, (unsigned char *buf, int num), (buf, num))
FAULTABLE_REUSED(X509_SIG *, PKCS8_encrypt_ex, nullptr,
          (int pbe_nid, const EVP_CIPHER *cipher, const char *pass, int passlen, unsigned char *salt,
           int saltlen, int iter, PKCS8_PRIV_KEY_INFO *p8, OSSL_LIB_CTX *ctx, const char *propq),
          (pbe_nid, cipher, pass, passlen, salt, saltlen, iter, p8, ctx, propq))
FAULTABLE_REUSED(unsigned char *, PKCS12_pbe_crypt_ex, nullptr,
          (const X509_ALGOR *algor, const char *pass, int passlen, const unsigned char *in, int inlen,
           unsigned char **data, int *datalen, int en_de, OSSL_LIB_CTX *libctx, const char *propq),
          (algor, pass, passlen, in, inlen, data, datalen, en_de, libctx, propq))
FAULTABLE(PKCS8_PRIV_KEY_INFO *, PKCS8_PRIV_KEY_INFO_new, nullptr, (void), ())
FAULTABLE(int, PKCS8_pkey_set0, 0,
          (PKCS8_PRIV_KEY_INFO *priv, ASN1_OBJECT *aobj, int version, int ptype, void *pval,
           unsigned char *penc, int penclen),
          (priv, aobj, version, ptype, pval, penc, penclen))
FAULTABLE(ASN1_STRING *, ASN1_STRING_new, nullptr, (void), ())
FAULTABLE(int, ASN1_STRING_set, 0, (ASN1_STRING *str, const void *data, int len), (str, data, len))
FAULTABLE(int, ASN1_INTEGER_set, 0, (ASN1_INTEGER *a, long v), (a, v))
FAULTABLE(int, ASN1_OCTET_STRING_set, 0, (ASN1_OCTET_STRING *str, const unsigned char *data, int len),
          (str, data, len))
FAULTABLE(ASN1_OBJECT *, ASN1_OBJECT_create, nullptr,
          (int nid, unsigned char *data, int len, const char *sn, const char *ln), (nid, data, len, sn, ln))
FAULTABLE(void *, CRYPTO_memdup, nullptr, (const void *str, std::size_t siz, const char *file, int line),
          (str, siz, file, line))
// libibs's buffers for its callers.
FAULTABLE(void *, CRYPTO_malloc, nullptr, (std::size_t num, const char *file, int line), (num, file, line))
FAULTABLE(int, fflush, EOF, (std::FILE *stream), (stream))
FAULTABLE(int, fputs, EOF, (const char *text, std::FILE *stream), (text, stream))
// clang-format on

#ifdef _WIN32
#include "tests/support/faultable_windows_calls.h"
#else
#include "tests/support/faultable_system_calls.h"
#endif
