#ifndef IBS_FORMATS_PKCS8_H
#define IBS_FORMATS_PKCS8_H

// The PKCS#8 containers that both secret files use: PrivateKeyInfo (PEM label PRIVATE KEY)
// and its PBES2 encryption, EncryptedPrivateKeyInfo (ENCRYPTED PRIVATE KEY).

#include "core/bytes.h"
#include "core/owned.h"
#include "library/formats/keys.h"

#include <openssl/x509.h>

#include <string>

using PrivateKeyInfoPtr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using EncryptedKeyPtr = Owned<X509_SIG, X509_SIG_free>;

constexpr const char *private_key_label = "PRIVATE KEY";
constexpr const char *encrypted_key_label = "ENCRYPTED PRIVATE KEY";

// The algorithm of a user key, id-ibs-v1-user-key { 2 25 3430520443490687348907817779186258519 }.
bool is_user_key_algorithm(const ASN1_OBJECT *algorithm);
Owned<ASN1_OBJECT, ASN1_OBJECT_free> new_user_key_algorithm();

// A PrivateKeyInfo as DER that re-encodes to itself: version 0, no attributes. Which
// algorithm it holds is the caller's to check. Refused: IBS_MALFORMED.
Status read_private_key_info(const Bytes &der, PrivateKeyInfoPtr &info);

// An EncryptedPrivateKeyInfo of the profile's PBES2, up to the key derivation: PBKDF2 with
// a salt of 8 to 64 bytes, 1 to 10,000,000 iterations, no keyLength, HMAC-SHA-256 with NULL
// parameters, and AES-256-CBC with a 16-byte IV; DER that re-encodes to itself at every
// level. Refused: IBS_MALFORMED.
Status read_encrypted_key(const Bytes &der, EncryptedKeyPtr &encrypted);

// The PrivateKeyInfo's DER that a file of the given label holds: an encrypted one is
// decrypted with the passphrase that passphrase gives, asked only once the container is
// known to be good. Refused: IBS_MALFORMED; the source's refusal; or IBS_WRONG_PASSPHRASE
// when the passphrase does not decrypt it.
Status private_key_info_der(const std::string &label, const Bytes &der,
                            const PassphraseSource &passphrase, Bytes &info);

// The file's text for info: PRIVATE KEY, or with passphrase ENCRYPTED PRIVATE KEY, PBES2
// with a fresh 16-byte salt and IV and 600,000 iterations; or IBS_FAILURE.
Status private_key_file(PKCS8_PRIV_KEY_INFO *info, const Bytes *passphrase, Bytes &text);

#endif
