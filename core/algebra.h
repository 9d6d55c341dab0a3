#ifndef IBS_CORE_ALGEBRA_H
#define IBS_CORE_ALGEBRA_H

// The algebra of Shamir's identity-based signature on an RSA modulus n with public
// exponent e, which the demonstration and ibs share; each chooses its own hash h.
//
// The authority gives the user with identity value i the key g = i^d mod n. A signature
// on a message is the commitment t = r^e mod n for a fresh secret r and the response
// s = g * r^h mod n, h being the hash of t and the message; it holds when
// s^e = i * t^h (mod n), since s^e = i^(ed) * r^(eh) = i * t^h.
//
// Each step returns nullptr when it succeeded, or else the name of the first value it
// could not compute, which the caller reports.

#include <openssl/bn.h>

// t := r^e mod n.
const char *commit(BIGNUM *t, const BIGNUM *r, const BIGNUM *e, const BIGNUM *n, BN_CTX *ctx);

// s := g * r^h mod n.
const char *respond(BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *h, const BIGNUM *n,
                    BN_CTX *ctx);

// rhs := i * t^h mod n and lhs := s^e mod n, in that order: the signature holds when the
// two are equal.
const char *check_sides(BIGNUM *lhs, BIGNUM *rhs, const BIGNUM *s, const BIGNUM *t, const BIGNUM *i,
                        const BIGNUM *e, const BIGNUM *h, const BIGNUM *n, BN_CTX *ctx);

// The same commitment and response for secret r and g, in constant time: the sequence of
// operations depends only on the public e, h and n. mont is n's Montgomery context; r and
// g must be below n.
const char *commit_consttime(BIGNUM *t, const BIGNUM *r, const BIGNUM *e, const BIGNUM *n,
                             BN_MONT_CTX *mont, BN_CTX *ctx);
const char *respond_consttime(BIGNUM *s, const BIGNUM *g, const BIGNUM *r, const BIGNUM *h,
                              const BIGNUM *n, BN_MONT_CTX *mont, BN_CTX *ctx);

#endif
