#ifndef IBS_FORMATS_KEYS_H
#define IBS_FORMATS_KEYS_H

// The key files of ibs: the authority's public key (PUBLIC KEY), the authority's private
// key and the user key (PRIVATE KEY, or ENCRYPTED PRIVATE KEY), with PKCS#8 containers and
// PBES2 encryption.
//
// Every decoder is as strict as the profile: PEM as pem.h reads it, DER that re-encodes to
// the same bytes with nothing after it, the versions and field lengths of the profile, and
// keys of the profile only. Each returns true, or sets why to a one-line reason (no file
// name, no "ibs: ") and returns false.

#include "core/bytes.h"
#include "library/profile/profile.h"

#include <functional>
#include <string>

// Gives the passphrase of an encrypted file when a decoder finds one, or sets why and
// returns false (no terminal, the user gave none, ...). Called at most once per decode.
using PassphraseSource = std::function<bool(Bytes &passphrase, std::string &why)>;

// passphrase == nullptr writes the file in the clear; otherwise it is PBES2-encrypted with a
// fresh random 16-byte salt, 600,000 iterations, HMAC-SHA-256 and AES-256-CBC.

// PUBLIC KEY: the authority's 452 bytes of SubjectPublicKeyInfo.
Bytes encode_authority_public_file(const AuthorityPublicKey &key);
bool decode_authority_public_file(const Bytes &text, AuthorityPublicKey &key, std::string &why);

// PRIVATE KEY / ENCRYPTED PRIVATE KEY: PKCS#8 PrivateKeyInfo (version 0, rsaEncryption with
// NULL parameters, no attributes, no public key) of the RSAPrivateKey (version 0, two
// primes, all CRT values), as the library writes it.
bool encode_authority_key_file(const AuthorityKey &key, const Bytes *passphrase, Bytes &text,
                               std::string &why);
bool decode_authority_key_file(const Bytes &text, const PassphraseSource &passphrase,
                               AuthorityKey &key, std::string &why);
// The same, and says whether it was refused because the passphrase does not decrypt it.
bool decode_authority_key_file(const Bytes &text, const PassphraseSource &passphrase,
                               AuthorityKey &key, std::string &why, bool &wrong_passphrase);

// PRIVATE KEY / ENCRYPTED PRIVATE KEY: PKCS#8 PrivateKeyInfo (version 0, id-ibs-v1-user-key
// with absent parameters, no attributes, no public key) whose privateKey is the DER of
// IbsUserKey { version 1, authority SPKI, identity UTF8String, key OCTET STRING (384) }.
// The decoder checks the identity's rules and 0 < g < n; it does not check g^e = I.
bool encode_user_key_file(const UserKey &key, const Bytes *passphrase, Bytes &text,
                          std::string &why);
bool decode_user_key_file(const Bytes &text, const PassphraseSource &passphrase, UserKey &key,
                          std::string &why);
bool decode_user_key_file(const Bytes &text, const PassphraseSource &passphrase, UserKey &key,
                          std::string &why, bool &wrong_passphrase);

#endif
