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

// ---- For ibs, whose r and g are secret ----
//
// Constant time: every product is the library's Montgomery multiplication (mont is n's
// context), whose final reduction does not branch on the value, and which products are
// made, and where in memory their factors lie, depends only on the public exponents e and
// h. A value "in Montgomery form" is x * R mod n, R being the context's power of two; a
// product of one in the usual form and one in Montgomery form is in the usual form.
//
// t = r^e and r^h share one chain of squarings r, r^2, r^4, ..., r^(2^k): t multiplies the
// powers at e's set bits, and the chain keeps every window_bits-th power r^(2^(4j)), from
// which the response takes r^h by fixed windows of h (Yao's method: each window's power
// goes into the bucket of its digit, and the buckets are then raised to their digits by one
// running product). That is 256 squarings and about 80 products for both, against about
// 510 squarings for two exponentiations.

constexpr int window_bits = 4;

// x := b^k mod n for a secret b < n and a public k: squarings from k's top bit down and a
// product by b at each set bit.
const char *power_consttime(BIGNUM *x, const BIGNUM *b, const BIGNUM *k, BN_MONT_CTX *mont,
                            BN_CTX *ctx);

// t := r^e mod n for a secret r < n, and chain[j] := r^(2^(window_bits * j)) in Montgomery
// form for j < count (count >= 1), which respond_chain takes.
const char *commit_chain(BIGNUM *t, BIGNUM *const *chain, int count, const BIGNUM *r,
                         const BIGNUM *e, BN_MONT_CTX *mont, BN_CTX *ctx);

// s := g * r^h mod n for a secret g < n, from the chain of r that commit_chain made; h must
// be below 2^(window_bits * count).
const char *respond_chain(BIGNUM *s, const BIGNUM *g, const BIGNUM *const *chain, int count,
                          const BIGNUM *h, BN_MONT_CTX *mont, BN_CTX *ctx);

// ---- For verification, where every value is public and the work may depend on them ----

// inverse[k] := value[k]^-1 in Montgomery form for k < count (count >= 1), each value in
// (0, n) in the usual form, with one inversion for all (Montgomery's trick): 3 (count - 1)
// products besides. "inverse" when one of them has no inverse mod n (or the inversion
// failed): then no inverse[k] means anything. The library's error queue is left as it was.
const char *invert_all(BIGNUM *const *inverse, const BIGNUM *const *value, int count,
                       const BIGNUM *n, BN_MONT_CTX *mont, BN_CTX *ctx);

// x := a^p * b^q mod n, a, b and x in Montgomery form, by one simultaneous exponentiation:
// a squaring for each bit of the longer exponent, a product by a at each set bit of p (e
// has five), and one by an odd power of b at the end of each window of q.
const char *joint_power(BIGNUM *x, const BIGNUM *a, const BIGNUM *p, const BIGNUM *b,
                        const BIGNUM *q, BN_MONT_CTX *mont, BN_CTX *ctx);

#endif
