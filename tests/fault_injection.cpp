#include "fault_injection.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstddef>
#include <map>

namespace {

struct Plan {
    bool armed = false;
    std::string symbol;
    int nth = 0;
    std::map<std::string, int> calls;
};

// Built on first use: the heap wrappers may run before static initialisation is done.
Plan &plan()
{
    static Plan instance;
    return instance;
}

bool should_fail(const char *symbol)
{
    Plan &p = plan();
    if (!p.armed)
        return false;
    const int count = ++p.calls[symbol];
    return count == p.nth && p.symbol == symbol;
}

}  // namespace

namespace fault {

void arm(const std::string &symbol, int nth)
{
    Plan &p = plan();
    p.calls.clear();
    p.symbol = symbol;
    p.nth = nth;
    p.armed = true;
}

void disarm()
{
    plan().armed = false;
}

int calls(const std::string &symbol)
{
    const auto found = plan().calls.find(symbol);
    return found == plan().calls.end() ? 0 : found->second;
}

}  // namespace fault

// __wrap_NAME answers the failure value when its call is the one planned to fail and
// hands every other call to the real NAME.
#define WRAP(result, name, failure, params, args)                                                  \
    extern "C" result __real_##name params;                                                        \
    extern "C" result __wrap_##name params                                                         \
    {                                                                                              \
        return should_fail(#name) ? failure : __real_##name args;                                  \
    }

// clang-format off
// (the parameter lists keep the look of declarations)
WRAP(void *, calloc, nullptr, (std::size_t count, std::size_t size), (count, size))
WRAP(BN_CTX *, BN_CTX_new, nullptr, (void), ())
WRAP(BIGNUM *, BN_CTX_get, nullptr, (BN_CTX *ctx), (ctx))
WRAP(BIGNUM *, BN_new, nullptr, (void), ())
WRAP(int, BN_hex2bn, 0, (BIGNUM **bn, const char *text), (bn, text))
WRAP(int, BN_generate_prime_ex, 0,
     (BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem, BN_GENCB *cb),
     (ret, bits, safe, add, rem, cb))
WRAP(int, BN_sub, 0, (BIGNUM *r, const BIGNUM *a, const BIGNUM *b), (r, a, b))
WRAP(int, BN_gcd, 0, (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx), (r, a, b, ctx))
WRAP(int, BN_mul, 0, (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx), (r, a, b, ctx))
WRAP(int, BN_sub_word, 0, (BIGNUM *a, BN_ULONG w), (a, w))
WRAP(BIGNUM *, BN_mod_inverse, nullptr, (BIGNUM *r, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx),
     (r, a, n, ctx))
WRAP(int, BN_mod_exp, 0,
     (BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx),
     (r, a, p, m, ctx))
WRAP(int, BN_mod_mul, 0,
     (BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx),
     (r, a, b, m, ctx))
WRAP(int, BN_priv_rand, 0, (BIGNUM *r, int bits, int top, int bottom), (r, bits, top, bottom))
WRAP(int, BN_bn2binpad, -1, (const BIGNUM *a, unsigned char *to, int tolen), (a, to, tolen))
WRAP(BIGNUM *, BN_bin2bn, nullptr, (const unsigned char *s, int len, BIGNUM *ret), (s, len, ret))
WRAP(EVP_MD_CTX *, EVP_MD_CTX_new, nullptr, (void), ())
WRAP(int, EVP_DigestInit, 0, (EVP_MD_CTX *ctx, const EVP_MD *type), (ctx, type))
WRAP(int, EVP_DigestUpdate, 0, (EVP_MD_CTX *ctx, const void *d, std::size_t cnt), (ctx, d, cnt))
WRAP(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s),
     (ctx, md, s))
WRAP(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_name, nullptr,
     (OSSL_LIB_CTX *libctx, const char *name, const char *propquery), (libctx, name, propquery))
WRAP(int, EVP_PKEY_keygen_init, 0, (EVP_PKEY_CTX *ctx), (ctx))
WRAP(int, EVP_PKEY_CTX_set_params, 0, (EVP_PKEY_CTX *ctx, const OSSL_PARAM *params), (ctx, params))
WRAP(int, EVP_PKEY_generate, 0, (EVP_PKEY_CTX *ctx, EVP_PKEY **pkey), (ctx, pkey))
WRAP(int, EVP_PKEY_get_bn_param, 0, (const EVP_PKEY *pkey, const char *key_name, BIGNUM **bn),
     (pkey, key_name, bn))
// clang-format on
