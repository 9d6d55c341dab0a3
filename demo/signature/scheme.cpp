/*
 * Computes the signature scheme's steps on numbers that the caller owns. sign_message and
 * verify_signature both get h from hash_commitment, so they agree on it only when t and m are the
 * same. A null result from verify_signature means just that both sides were computed; the caller
 * still has to compare them.
 */
#include "demo/signature/scheme.h"

#include "core/algebra.h"
#include "core/owned.h"
#include "demo/digest/digest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

const char *hash_commitment(BIGNUM *h, const BIGNUM *t, const char *m)
{
    const std::size_t m_len = std::strlen(m);
    // A message of exactly 30 bytes fits and leaves no zeros; 31 bytes are refused.
    if (m_len > message_field)
        return "hashBuf";
    // The message starts right after t's own bytes, so its offset follows t's size: a 64-byte t
    // and "hello" make 94 bytes, the last 25 zero.
    const int nb = BN_num_bytes(t);
    const std::size_t size = static_cast<std::size_t>(nb) + message_field;

    // Zero-filled, so that the message field's unused bytes are hashed as zeros.
    const HeapBytes hashBuf(static_cast<unsigned char *>(std::calloc(size, 1)));
    if (hashBuf == nullptr)
        return "hashBuf";
    if (BN_bn2binpad(t, hashBuf.get(), nb) != nb)
        return "h";
    // The message without its terminating zero; the zeros after it are the field's.
    std::copy_n(m, m_len, hashBuf.get() + nb);

    unsigned char fHash[1024] = {};
    unsigned int md_len = 0;
    const int len =
        compute_digest(fHash, &md_len, hashBuf.get(), static_cast<int>(size), DIGEST_MD5);
    // MD5 yields 16 bytes, so h stays below 2^128.
    if (len < 0 || BN_bin2bn(fHash, len, h) == nullptr)
        return "h";
    return nullptr;
}

const char *extract_key(BIGNUM *g, const BIGNUM *i, const BIGNUM *d, const BIGNUM *n, BN_CTX *ctx)
{
    return BN_mod_exp(g, i, d, n, ctx) == 1 ? nullptr : "g";
}

const char *sign_message(BIGNUM *t, BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *e,
                         const BIGNUM *n, const char *m, BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *h = BN_CTX_get(ctx);
    if (h == nullptr)
        return "ctx";
    if (const char *failed = commit(t, r, e, n, ctx))
        return failed;
    // t has to be final here, because the hash covers it.
    if (const char *failed = hash_commitment(h, t, m))
        return failed;
    return respond(s, g, r, h, n, ctx);
}

const char *verify_signature(BIGNUM *lhs, BIGNUM *rhs, const BIGNUM *s, const BIGNUM *t,
                             const BIGNUM *i, const BIGNUM *e, const BIGNUM *n, const char *m,
                             BN_CTX *ctx)
{
    const BnCtxFrame frame = open_frame(ctx);
    BIGNUM *h = BN_CTX_get(ctx);
    if (h == nullptr)
        return "ctx";
    if (const char *failed = hash_commitment(h, t, m))
        return failed;
    return check_sides(lhs, rhs, s, t, i, e, h, n, ctx);
}
