#ifndef IBS_DEMO_SIGNATURE_DEMONSTRATIONS_H
#define IBS_DEMO_SIGNATURE_DEMONSTRATIONS_H

// The two demonstrations differ only in where n, e and d come from. Each prints one
// line, "cmp: N" with the comparison of s^e against i * t^h (0 when the signature
// verifies) or "Error -- NAME" for the first value it could not compute, releases all
// it made, and returns 0 when the signature verified, 1 otherwise.

#include "core/owned.h"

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

// The identity text, read as hexadecimal (i = 0x23 = 35), and the message of both runs.
constexpr const char demo_identity[] = "23";
constexpr const char demo_message[] = "hello";

// The numbers of one run of the sequence that both demonstrations share: the key material,
// the user key g = i^d mod n, the nonce r, the signature (t, s) and the two sides of its
// check, lhs = s^e mod n and rhs = i * t^h mod n.
struct DemoRun {
    BignumPtr n;
    BignumPtr e;
    SecretBignumPtr d;
    BignumPtr i;
    SecretBignumPtr g;
    SecretBignumPtr r;
    BignumPtr t;
    BignumPtr s;
    BignumPtr lhs;
    BignumPtr rhs;
};

// Runs that sequence on key_step's key material into run; returns nullptr or the name of
// the first value that it could not compute.
const char *run_sequence(DemoRun &run, KeyStep key_step);

#endif
