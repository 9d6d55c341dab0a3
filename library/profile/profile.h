#ifndef IBS_PROFILE_PROFILE_H
#define IBS_PROFILE_PROFILE_H

// The values of the ibs profile, version 1, and the keys and signatures that it defines.

#include "core/bytes.h"
#include "core/owned.h"
#include "library/failure.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

constexpr int modulus_bits = 3072;
constexpr std::size_t modulus_bytes = 384;  // n, and I2OSP(x, 384) of g, t and s
constexpr std::size_t spki_bytes = 452;     // the authority's SubjectPublicKeyInfo
constexpr std::size_t fingerprint_bytes = 32;
constexpr std::size_t file_digest_bytes = 64;  // M, SHA-512 of the file
constexpr std::size_t rho_bytes = 32;
constexpr std::size_t wide_hash_bytes = 400;  // SHAKE256 output reduced mod n
constexpr std::size_t max_identity_bytes = 1024;
constexpr std::size_t max_namespace_bytes = 64;
constexpr std::size_t max_file_bytes = std::size_t{64} * 1024;  // every file but the signed one
constexpr const char *default_namespace = "file";

// e = 2^256 + 297, the smallest prime above 2^256, as I2OSP(e, 33).
extern const std::array<unsigned char, 33> public_exponent;

// The DER of an authority's SubjectPublicKeyInfo up to n's 384 bytes, and what follows them.
extern const std::array<unsigned char, 33> spki_prefix;
extern const std::array<unsigned char, 2> spki_exponent_header;

// Passphrase-based encryption of secret files (PBES2: PBKDF2 with HMAC-SHA-256, AES-256-CBC).
constexpr int write_iterations = 600000;
constexpr std::size_t write_salt_bytes = 16;
constexpr long min_read_iterations = 1;
constexpr long max_read_iterations = 10000000;
constexpr std::size_t min_read_salt_bytes = 8;
constexpr std::size_t max_read_salt_bytes = 64;

using Fingerprint = std::array<unsigned char, fingerprint_bytes>;
using FileDigest = std::array<unsigned char, file_digest_bytes>;
using Rho = std::array<unsigned char, rho_bytes>;

// An authority's public key, checked to be of this profile.
struct AuthorityPublicKey {
    BignumPtr n;
    BignumPtr e;
    MontCtxPtr mont;          // n's Montgomery context, made once for every product mod n
    Bytes spki;               // its 452 bytes of DER
    Fingerprint fingerprint;  // A = SHA-256(spki)
};

// An authority's key pair: the library's RSA key, with its public half as above.
struct AuthorityKey {
    PkeyPtr pkey;
    AuthorityPublicKey pub;
};

// A user's key: the authority that issued it, the identity and g = I^d mod n.
struct UserKey {
    AuthorityPublicKey authority;
    std::string identity;
    SecretBignumPtr g;
};

// A signature as its file holds it; t and s are I2OSP(t, 384) and I2OSP(s, 384).
struct Signature {
    Fingerprint authority;
    std::string identity;
    std::string ns;
    Bytes t;
    Bytes s;
};

// Reads the 452 bytes of an authority's SubjectPublicKeyInfo: exactly the profile's prefix,
// n of exactly 3072 bits, the exponent's header and e. Fills key (A included), or refuses it:
// IBS_MALFORMED and why, for its own failures too, as every reader tells them.
Status read_authority_spki(const unsigned char *der, std::size_t count, AuthorityPublicKey &key);

// The public half of a key that the library holds: refused unless it is an RSA key (not
// RSA-PSS) of this profile. Its SPKI is what i2d_PUBKEY writes, read as above.
Status authority_public_from_pkey(const EVP_PKEY *pkey, AuthorityPublicKey &key);

// Each check is done when the text keeps the rules; otherwise IBS_INVALID_ARGUMENT with a
// short reason ("identity: ..."), which a reader of a file tells as IBS_MALFORMED.

// An identity: 1 to 1024 bytes of valid UTF-8 without the characters that could forge a
// line or hide a name (controls, line and paragraph separators, invisible and
// bidirectional marks), and neither beginning nor ending with white space.
Status check_identity(std::string_view id);

// A namespace: 1 to 64 bytes of graphic ASCII (0x21 to 0x7E).
Status check_namespace(std::string_view ns);

// Where the identity found in a signature first differs from the one expected, both valid
// UTF-8: "character 3 is U+0065 in the signature, U+00EB expected", or the like where one
// ends first.
std::string identity_difference(std::string_view found, std::string_view expected);

#endif
