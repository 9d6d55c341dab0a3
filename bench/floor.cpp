// The floor of the program's cost: only the library work of one run, with no check and
// nothing printed. Two 256-bit primes, n, phi and d for e = 1; a 512-bit key pair with
// e = 3 and its d, n and e read out; then for each key the same exponentiations, products,
// the two MD5 digests (the signer's and the verifier's) and the comparison that the program
// makes. No implementation of the program can cost less.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <initializer_list>

namespace {

void hash_commitment(BIGNUM *h, const BIGNUM *t)
{
    const int nb = BN_num_bytes(t);
    auto *buffer = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(nb) + 30, 1));
    BN_bn2binpad(t, buffer, nb);
    for (int k = 0; k < 5; ++k)
        buffer[nb + k] = static_cast<unsigned char>("hello"[k]);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_MD_CTX *mdctx = EVP_MD_CTX_new();
    EVP_DigestInit(mdctx, EVP_md5());
    EVP_DigestUpdate(mdctx, buffer, static_cast<std::size_t>(nb) + 30);
    EVP_DigestFinal_ex(mdctx, md, &md_len);
    EVP_MD_CTX_free(mdctx);
    BN_bin2bn(md, static_cast<int>(md_len), h);
    std::free(buffer);
}

// Derives the user key of identity 0x23, signs "hello" and checks the signature.
int sign_and_verify(const BIGNUM *n, const BIGNUM *e, BIGNUM *d, BN_CTX *ctx)
{
    BIGNUM *i = nullptr;
    BN_hex2bn(&i, "23");
    BIGNUM *g = BN_new();
    BIGNUM *r = BN_new();
    BIGNUM *t = BN_new();
    BIGNUM *h = BN_new();
    BIGNUM *s = BN_new();
    BIGNUM *x = BN_new();
    BIGNUM *lhs = BN_new();
    BIGNUM *rhs = BN_new();

    BN_set_flags(d, BN_FLG_CONSTTIME);  // as the program: the private exponent's timing is hidden
    BN_mod_exp(g, i, d, n, ctx);
    BN_priv_rand(r, 512, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
    BN_mod_exp(t, r, e, n, ctx);
    hash_commitment(h, t);
    BN_mod_exp(x, r, h, n, ctx);
    BN_mod_mul(s, g, x, n, ctx);
    hash_commitment(h, t);
    BN_mod_exp(x, t, h, n, ctx);
    BN_mod_mul(rhs, i, x, n, ctx);
    BN_mod_exp(lhs, s, e, n, ctx);
    const int cmp = BN_cmp(lhs, rhs);

    for (BIGNUM *bn : {i, h, t, s, x, lhs, rhs})
        BN_free(bn);
    BN_clear_free(g);
    BN_clear_free(r);
    return cmp;
}

// With e = 1 each gcd is one, so each prime search ends after its first prime.
int built_key()
{
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *p = BN_new();
    BIGNUM *q = BN_new();
    BIGNUM *n = BN_new();
    BIGNUM *e = BN_new();
    BIGNUM *d = BN_new();
    BIGNUM *phi = BN_new();
    BIGNUM *minus_one = BN_new();
    BIGNUM *gcd = BN_new();
    BN_hex2bn(&e, "1L");
    BN_generate_prime_ex(p, 256, 0, nullptr, nullptr, nullptr);
    BN_sub(minus_one, p, BN_value_one());
    BN_gcd(gcd, minus_one, e, ctx);
    BN_generate_prime_ex(q, 256, 0, nullptr, nullptr, nullptr);
    BN_sub(minus_one, q, BN_value_one());
    BN_gcd(gcd, minus_one, e, ctx);
    BN_mul(n, p, q, ctx);
    BN_sub_word(p, 1);
    BN_sub_word(q, 1);
    BN_mul(phi, p, q, ctx);
    BN_mod_inverse(d, e, phi, ctx);

    const int cmp = sign_and_verify(n, e, d, ctx);
    for (BIGNUM *bn : {n, e})
        BN_free(bn);
    for (BIGNUM *bn : {p, q, d, phi, minus_one, gcd})
        BN_clear_free(bn);
    BN_CTX_free(ctx);
    return cmp;
}

int generated_key()
{
    unsigned int bits = 512;
    unsigned int exponent = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY_CTX *genctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY_keygen_init(genctx);
    EVP_PKEY_CTX_set_params(genctx, params);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_generate(genctx, &key);
    BIGNUM *d = BN_new();
    BIGNUM *n = BN_new();
    BIGNUM *e = BN_new();
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(genctx);

    BN_CTX *ctx = BN_CTX_new();
    const int cmp = sign_and_verify(n, e, d, ctx);
    BN_free(n);
    BN_free(e);
    BN_clear_free(d);
    BN_CTX_free(ctx);
    return cmp;
}

}  // namespace

int main()
{
    // The comparisons decide the status, so that no step can be left out unnoticed.
    return built_key() == 0 && generated_key() == 0 ? 0 : 1;
}
