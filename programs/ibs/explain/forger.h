#ifndef IBS_EXPLAIN_FORGER_H
#define IBS_EXPLAIN_FORGER_H

// The forgery that a small public exponent e allows, knowing only n, e and the identity's
// number i, never d or a user key: pick a in {1, 2} and any b, commit to
// t = i^a * b^e mod n, and take h, the verifier's hash of t. When e divides 1 + a*h, the
// answer s = i^k * b^h mod n with k = (1 + a*h)/e has
// s^e = i^(1 + a*h) * b^(e*h) = i * (i^a * b^e)^h = i * t^h (mod n).

#include "core/owned.h"

#include <openssl/bn.h>

#include <functional>

// What a search leaves: the numbers of its last try, and whether it succeeded.
struct Forgery {
    BignumPtr a{BN_new()};
    BignumPtr b{BN_new()};
    BignumPtr t{BN_new()};
    BignumPtr h{BN_new()};
    BignumPtr exponent{BN_new()};  // 1 + a*h
    BignumPtr k{BN_new()};
    BignumPtr s{BN_new()};
    int tries = 0;
    bool forged = false;
};

// h := the verifier's hash of t (and of whatever else it binds); false when it cannot.
using VerifierHash = std::function<bool(BIGNUM *h, const BIGNUM *t)>;

// For e = 3 a try succeeds with chance about 1/3: all 64 fail with chance (2/3)^64, below
// 1e-11.
constexpr int forger_tries = 64;

// Tries up to forger_tries times, drawing b from the library's public generator. Returns
// nullptr, forgery.forged telling whether a try succeeded, or the name of the first
// value that it could not compute.
const char *forge(Forgery &forgery, const BIGNUM *n, const BIGNUM *e, const BIGNUM *i,
                  const VerifierHash &hash, BN_CTX *ctx);

#endif
