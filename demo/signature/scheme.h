#ifndef IBS_DEMO_SIGNATURE_SCHEME_H
#define IBS_DEMO_SIGNATURE_SCHEME_H

// Shamir's identity-based signature on an RSA modulus n with public exponent e.
//
// The key authority, which alone knows the private exponent d, gives the user with
// identity i the key g = i^d mod n. The user signs a message m with a fresh random r:
// the commitment t = r^e mod n, h = MD5(t || m), and the answer s = g * r^h mod n.
// Anyone who knows n, e and i checks that s^e = i * t^h (mod n).
//
// Each step returns nullptr when it succeeded, or else the name of the first value it
// could not compute, which the caller reports.

#include <openssl/bn.h>

#include <cstddef>

// The message's room in the hashed bytes, after the commitment's own bytes.
constexpr std::size_t message_field = 30;

// h := the MD5 digest of t's unsigned big-endian bytes, then the message, then zeros
// to fill the message field, read as an unsigned big-endian number.
const char *hash_commitment(BIGNUM *h, const BIGNUM *t, const char *m);

// g := i^d mod n.
const char *extract_key(BIGNUM *g, const BIGNUM *i, const BIGNUM *d, const BIGNUM *n, BN_CTX *ctx);

// t := r^e mod n and s := g * r^h mod n, h being the hash of t and m.
const char *sign_message(BIGNUM *t, BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *e,
                         const BIGNUM *n, const char *m, BN_CTX *ctx);

// lhs := s^e mod n and rhs := i * t^h mod n, h being the hash of t and m recomputed here.
// The signature holds when the two are equal.
const char *verify_signature(BIGNUM *lhs, BIGNUM *rhs, const BIGNUM *s, const BIGNUM *t,
                             const BIGNUM *i, const BIGNUM *e, const BIGNUM *n, const char *m,
                             BN_CTX *ctx);

#endif
