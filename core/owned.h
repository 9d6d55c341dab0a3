#ifndef IBS_CORE_OWNED_H
#define IBS_CORE_OWNED_H

// Owners for libcrypto objects: each deleter calls the one function that gives its
// object back. What only undoes a step, and frees nothing, is a ScopeGuard.

#include "core/scope_guard.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <memory>

template <auto Free> struct Deleter {
    template <class T> void operator()(T *object) const { Free(object); }
};
template <class T, auto Free> using Owned = std::unique_ptr<T, Deleter<Free>>;

using BignumPtr = Owned<BIGNUM, BN_free>;
// For secret values: the number's words are zeroed before they go back to the heap.
using SecretBignumPtr = Owned<BIGNUM, BN_clear_free>;

// A new number for a secret value, the only way one is made: zeroed when freed, and sent
// down the library's constant-time paths, so that its timing does not tell it. Null when
// there is no memory.
SecretBignumPtr new_secret_bignum();

using BnCtxPtr = Owned<BN_CTX, BN_CTX_free>;
using MontCtxPtr = Owned<BN_MONT_CTX, BN_MONT_CTX_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtxPtr = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using ProviderPtr = Owned<OSSL_PROVIDER, OSSL_PROVIDER_unload>;

inline void free_heap(unsigned char *bytes)
{
    std::free(bytes);
}
using HeapBytes = std::unique_ptr<unsigned char[], Deleter<free_heap>>;

// A buffer that the library allocated for its result (OPENSSL_free is a macro).
inline void free_openssl(unsigned char *bytes)
{
    OPENSSL_free(bytes);
}
inline void free_openssl_text(char *text)
{
    OPENSSL_free(text);
}
using OpensslText = Owned<char, free_openssl_text>;

// Closes a frame opened with BN_CTX_start; the context's owner is its BnCtxPtr. A frame is
// always declared after its context, so it is closed before the context is freed.
using BnCtxFrame = ScopeGuard<BN_CTX, BN_CTX_end>;

inline BnCtxFrame open_frame(BN_CTX *ctx)
{
    BN_CTX_start(ctx);
    return BnCtxFrame(ctx);
}

#endif
