#ifndef IBS_FORMATS_KEYS_H
#define IBS_FORMATS_KEYS_H

// The key files of ibs: the authority's public key (PUBLIC KEY), the authority's private
// key and the user key (PRIVATE KEY, or ENCRYPTED PRIVATE KEY), with PKCS#8 containers and
// PBES2 encryption.
//
// Every decoder is as strict as the profile: PEM as pem.h reads it, DER that re-encodes to
// the same bytes with nothing after it, the versions and field lengths of the profile, and
// keys of the profile only. Each refuses a file with IBS_MALFORMED, for its own failures
// too, as the library has always told them; a secret file also with what its passphrase
// source says, or IBS_WRONG_PASSPHRASE. Each encoder fails with IBS_FAILURE.

#include "core/bytes.h"
#include "library/profile/profile.h"

#include <functional>
#include <string>

// Gives the passphrase of an encrypted file when a decoder finds one, or the failure that
// the decoder then gives (IBS_PASSPHRASE_NEEDED: the caller gave none, ...). Called at most
// once per decode.
using PassphraseSource = std::function<Status(Bytes &passphrase)>;

// passphrase == nullptr writes the file in the clear; otherwise it is PBES2-encrypted with a
// fresh random 16-byte salt, 600,000 iterations, HMAC-SHA-256 and AES-256-CBC.

// PUBLIC KEY: the authority's 452 bytes of SubjectPublicKeyInfo.
Bytes encode_authority_public_file(const AuthorityPublicKey &key);
Status decode_authority_public_file(const Bytes &text, AuthorityPublicKey &key);

// PRIVATE KEY / ENCRYPTED PRIVATE KEY: PKCS#8 PrivateKeyInfo (version 0, rsaEncryption with
// NULL parameters, no attributes, no public key) of the RSAPrivateKey (version 0, two
// primes, all CRT values), as the library writes it.
Status encode_authority_key_file(const AuthorityKey &key, const Bytes *passphrase, Bytes &text);
Status decode_authority_key_file(const Bytes &text, const PassphraseSource &passphrase,
                                 AuthorityKey &key);

// PRIVATE KEY / ENCRYPTED PRIVATE KEY: PKCS#8 PrivateKeyInfo (version 0, id-ibs-v1-user-key
// with absent parameters, no attributes, no public key) whose privateKey is the DER of
// IbsUserKey { version 1, authority SPKI, identity UTF8String, key OCTET STRING (384) }.
// The decoder checks the identity's rules and 0 < g < n; it does not check g^e = I.
Status encode_user_key_file(const UserKey &key, const Bytes *passphrase, Bytes &text);
Status decode_user_key_file(const Bytes &text, const PassphraseSource &passphrase, UserKey &key);

#endif
