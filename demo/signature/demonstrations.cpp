#include "demo/signature/demonstrations.h"

#include "core/owned.h"
#include "demo/signature/scheme.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstdio>

namespace {

// The modulus size, in bits, of both demonstrations.
constexpr int bits = 512;

bool parse_hex(BIGNUM *bn, const char *text)
{
    // The parser fills the number it is given, and counts the digits it took: none is a failure.
    return BN_hex2bn(&bn, text) != 0;
}

struct PrimeNames {
    const char *prime;
    const char *minus_one;
    const char *gcd;
};

// Draws probable primes until gcd(prime - 1, e) is one, so that e is invertible modulo phi.
const char *search_prime(BIGNUM *prime, int prime_bits, const BIGNUM *e, const PrimeNames &names,
                         BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *minus_one = BN_CTX_get(ctx);
    BIGNUM *gcd = BN_CTX_get(ctx);
    if (minus_one == nullptr || gcd == nullptr)
        return "ctx";

    do {
        if (BN_generate_prime_ex(prime, prime_bits, 0, nullptr, nullptr, nullptr) != 1)
            return names.prime;
        if (BN_sub(minus_one, prime, BN_value_one()) != 1)
            return names.minus_one;
        if (BN_gcd(gcd, minus_one, e, ctx) != 1)
            return names.gcd;
    } while (BN_is_one(gcd) == 0);
    return nullptr;
}

}  // namespace

// n = p * q from two fresh primes, e parsed from "1L", d = e^-1 mod (p-1)(q-1).
const char *build_key(BIGNUM *n, BIGNUM *e, BIGNUM *d, BN_CTX *ctx)
{
    const int p_bits = (bits + 1) / 2;
    const int q_bits = bits - p_bits;

    // The parser stops at the first character that is not a hexadecimal digit: e = 1.
    if (!parse_hex(e, "1L"))
        return "e";

    const SecretBignumPtr p = new_secret_bignum();
    if (p == nullptr)
        return "p";
    const SecretBignumPtr q = new_secret_bignum();
    if (q == nullptr)
        return "q";

    if (const char *failed = search_prime(p.get(), p_bits, e, {"p", "p-1", "gcd(p-1,e)"}, ctx))
        return failed;
    if (const char *failed = search_prime(q.get(), q_bits, e, {"q", "q-1", "gcd(q-1,e)"}, ctx))
        return failed;
    if (BN_mul(n, p.get(), q.get(), ctx) != 1)
        return "n";
    // p and q hold p - 1 and q - 1 from here on.
    const SecretBignumPtr phi = new_secret_bignum();
    if (phi == nullptr || BN_sub_word(p.get(), 1) != 1 || BN_sub_word(q.get(), 1) != 1
        || BN_mul(phi.get(), p.get(), q.get(), ctx) != 1)
        return "phi";
    if (BN_mod_inverse(d, e, phi.get(), ctx) == nullptr)
        return "d";
    return nullptr;
}

// Copies n, e = 3 and d out of a fresh RSA key pair, which is released on return. The key
// generation brings its own big-number context.
const char *generate_key(BIGNUM *n, BIGNUM *e, BIGNUM *d, BN_CTX * /*ctx*/)
{
    unsigned int modulus_bits = bits;
    unsigned int exponent = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &modulus_bits),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
        OSSL_PARAM_construct_end(),
    };
    const PkeyCtxPtr genctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *generated = nullptr;
    if (genctx == nullptr || EVP_PKEY_keygen_init(genctx.get()) <= 0
        || EVP_PKEY_CTX_set_params(genctx.get(), params) <= 0
        || EVP_PKEY_generate(genctx.get(), &generated) <= 0)
        return "key";
    const PkeyPtr key(generated);

    // Given a number, the reader fills it rather than allocating one.
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_D, &d) != 1)
        return "d";
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return "n";
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1)
        return "e";
    return nullptr;
}

// Key material from key_step, then the sequence both demonstrations share: the user key
// for the identity, a signature on the message and its check.
const char *run_sequence(DemoRun &run, KeyStep key_step)
{
    const BnCtxPtr ctx(BN_CTX_new());
    if (ctx == nullptr)
        return "ctx";
    run.n.reset(BN_new());
    if (run.n == nullptr)
        return "n";
    run.e.reset(BN_new());
    if (run.e == nullptr)
        return "e";
    // A secret number sends g = i^d mod n down the library's constant-time path: its timing
    // does not tell d.
    run.d = new_secret_bignum();
    if (run.d == nullptr)
        return "d";
    if (const char *failed = key_step(run.n.get(), run.e.get(), run.d.get(), ctx.get()))
        return failed;

    run.i.reset(BN_new());
    if (run.i == nullptr || !parse_hex(run.i.get(), demo_identity))
        return "i";
    run.g = new_secret_bignum();
    if (run.g == nullptr)
        return "g";
    if (const char *failed =
            extract_key(run.g.get(), run.i.get(), run.d.get(), run.n.get(), ctx.get()))
        return failed;

    // The signer's secret nonce, from the generator kept for private values. Exactly 512
    // bits, top bit set: r may exceed n, which every modular step reduces.
    run.r = new_secret_bignum();
    if (run.r == nullptr
        || BN_priv_rand(run.r.get(), 512, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1)
        return "r";
    run.t.reset(BN_new());
    if (run.t == nullptr)
        return "t";
    run.s.reset(BN_new());
    if (run.s == nullptr)
        return "s";
    if (const char *failed = sign_message(run.t.get(), run.s.get(), run.g.get(), run.r.get(),
                                          run.e.get(), run.n.get(), demo_message, ctx.get()))
        return failed;

    run.lhs.reset(BN_new());
    if (run.lhs == nullptr)
        return "lhs";
    run.rhs.reset(BN_new());
    if (run.rhs == nullptr)
        return "rhs";
    return verify_signature(run.lhs.get(), run.rhs.get(), run.s.get(), run.t.get(), run.i.get(),
                            run.e.get(), run.n.get(), demo_message, ctx.get());
}

namespace {

// Prints the demonstration's one line and turns it into its result.
int run_demonstration(KeyStep key_step)
{
    DemoRun run;
    const char *failed = run_sequence(run, key_step);
    if (failed != nullptr) {
        std::printf("Error -- %s\n", failed);
        return 1;
    }
    const int cmp = BN_cmp(run.lhs.get(), run.rhs.get());
    std::printf("cmp: %d\n", cmp);
    return cmp == 0 ? 0 : 1;
}

}  // namespace

int demo_built_key()
{
    return run_demonstration(build_key);
}

int demo_generated_key()
{
    return run_demonstration(generate_key);
}
