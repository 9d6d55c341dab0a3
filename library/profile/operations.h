#ifndef IBS_PROFILE_OPERATIONS_H
#define IBS_PROFILE_OPERATIONS_H

// What ibs computes under its profile: the authority's key, the identity's value I, the
// user key g = I^d mod n, and signatures (t, s) on a file's digest M.
//
// Each function is done, or fails with IBS_FAILURE and a one-line reason unless it says
// otherwise.

#include "library/profile/profile.h"

#include <openssl/bn.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A fresh authority key: the library's RSA key generation with two primes, a 3072-bit n
// and e = 2^256 + 297.
Status generate_authority_key(AuthorityKey &key);

// I = OS2IP(SHAKE256("ibs-v1 identity" || A || len32(ID) || ID, 400)) mod n, refused when
// I = 0 (IBS_INVALID_ARGUMENT: the identity is refused). Whether gcd(I, n) = 1 only
// extraction checks, which has n's factors.
Status identity_value(BIGNUM *i, const AuthorityPublicKey &authority, std::string_view id,
                      BN_CTX *ctx);

// r = OS2IP(SHAKE256("ibs-v1 nonce" || I2OSP(g, 384) || rho || len32(NS) || NS || M, 400))
// mod n, computed without branching on g or rho.
Status nonce_value(BIGNUM *r, const BIGNUM *g, const AuthorityPublicKey &authority, const Rho &rho,
                   std::string_view ns, const FileDigest &m, BN_CTX *ctx);

// h = OS2IP(SHA-256("ibs-v1 challenge" || A || len32(ID) || ID || len32(NS) || NS
//     || I2OSP(t, 384) || M)).
Status challenge_value(BIGNUM *h, const AuthorityPublicKey &authority, std::string_view id,
                       std::string_view ns, const BIGNUM *t, const FileDigest &m);

// The user key of id: g = I^d mod n by the library's RSA private operation without padding
// (blinded, with CRT), checked to satisfy g^e = I (mod n) before it is handed out. An
// identity whose value shares a factor with n is refused (IBS_INVALID_ARGUMENT).
Status extract_user_key(const AuthorityKey &authority, const std::string &id, UserKey &user);

// Extraction by a private operation outside the library: the identity's value I as
// I2OSP(I, 384), for the operation to raise to d, refused as extract_user_key refuses it
// (gcd(I, n) = 1 computed from n alone, as no factors are at hand).
Status extraction_representative(const AuthorityPublicKey &authority, std::string_view id,
                                 std::uint8_t representative[modulus_bytes]);

// The user key of id from that operation's result, I2OSP(g, 384): a g that is not below n
// or fails g^e = I is IBS_BAD_SIGNATURE and makes no key.
Status user_key_from_root(const AuthorityPublicKey &authority, const std::string &id,
                          const std::uint8_t root[modulus_bytes], UserKey &user);

// The check of a user key read to sign: 0 < g < n and g^e = I (mod n) for its identity. A
// key that fails it is refused (IBS_MALFORMED).
Status check_user_key(const UserKey &user);

// Draws rho from the library's private random generator.
bool draw_rho(Rho &rho);
using RhoSource = bool (*)(Rho &rho);

// Signs the digest m in the namespace ns with a fresh rho from draw (draw_rho, but for the
// known answers), drawing again in the (2^-256) case that r or h is 0. r and g are secret:
// their arithmetic runs in constant time, and every secret value is cleared on release.
Status sign_digest(const UserKey &user, std::string_view ns, const FileDigest &m,
                   Signature &signature, RhoSource draw = draw_rho);

// Verifies signature on the digest m for the expected identity and namespace under the
// authority, whose identity value for id is i (identity_value): done when it is good;
// IBS_BAD_SIGNATURE with the check that refused it; or IBS_FAILURE when a library call
// failed.
Status verify_digest(const AuthorityPublicKey &authority, std::string_view id, const BIGNUM *i,
                     std::string_view ns, const FileDigest &m, const Signature &signature);

// A signature to verify with its file's digest, and what verify_digests made of it.
struct PendingVerification {
    FileDigest m{};
    Signature signature;
    Status verdict{IBS_FAILURE, {}};
};

// Verifies each of the batch as verify_digest does, with the same verdicts and reasons, and
// with one inversion for all of them (Montgomery's trick), which costs a third of one
// verification. A batch in which some t has no inverse mod n is checked in the plain form.
void verify_digests(const AuthorityPublicKey &authority, std::string_view id, const BIGNUM *i,
                    std::string_view ns, std::vector<PendingVerification> &batch);

#endif
