#ifndef IBS_DEMO_SIGNATURE_DEMONSTRATIONS_H
#define IBS_DEMO_SIGNATURE_DEMONSTRATIONS_H

// The two demonstrations differ only in where n, e and d come from. Each prints one
// line, "cmp: N" with the comparison of s^e against i * t^h (0 when the signature
// verifies) or "Error -- NAME" for the first value it could not compute, releases all
// it made, and returns 0 when the signature verified, 1 otherwise.

#include <openssl/bn.h>

// n from two fresh 256-bit primes, e = 1, d = e^-1 mod (p-1)(q-1).
int demo_built_key();

// n, e = 3 and d from a fresh 512-bit RSA key pair of the library's key generation.
int demo_generated_key();

// The demonstrations' key steps: each fills n, e and d, and returns nullptr or the name of
// the value that it could not compute.
using KeyStep = const char *(*)(BIGNUM *n, BIGNUM *e, BIGNUM *d, BN_CTX *ctx);
const char *build_key(BIGNUM *n, BIGNUM *e, BIGNUM *d, BN_CTX *ctx);
const char *generate_key(BIGNUM *n, BIGNUM *e, BIGNUM *d, BN_CTX *ctx);

#endif
