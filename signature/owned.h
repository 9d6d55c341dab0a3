#ifndef IBS_DEMO_SIGNATURE_OWNED_H
#define IBS_DEMO_SIGNATURE_OWNED_H

// Owners for the libcrypto objects and the heap buffer that the demonstrations use:
// each deleter calls the one function that gives its object back.

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

struct BignumFree {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;

// For secret values: the number's words are zeroed before they go back to the heap.
struct BignumClearFree {
    void operator()(BIGNUM *bn) const { BN_clear_free(bn); }
};
using SecretBignumPtr = std::unique_ptr<BIGNUM, BignumClearFree>;

struct BnCtxFree {
    void operator()(BN_CTX *ctx) const { BN_CTX_free(ctx); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;

// Closes a frame opened with BN_CTX_start; it does not own the context. A frame is
// always declared after its context, so it is closed before the context is freed.
struct BnCtxEnd {
    void operator()(BN_CTX *ctx) const { BN_CTX_end(ctx); }
};
using BnCtxFrame = std::unique_ptr<BN_CTX, BnCtxEnd>;

inline BnCtxFrame open_frame(BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    return BnCtxFrame(ctx);
}

struct PkeyFree {
    void operator()(EVP_PKEY *pkey) const { EVP_PKEY_free(pkey); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *pctx) const { EVP_PKEY_CTX_free(pctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

struct HeapFree {
    void operator()(unsigned char *bytes) const { std::free(bytes); }
};
using HeapBytes = std::unique_ptr<unsigned char[], HeapFree>;

#endif
