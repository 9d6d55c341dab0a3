/*
 * Unwraps PKCS#8 private keys, clear or encrypted, to PrivateKeyInfo DER, and wraps them again for
 * writing. On reading, the PEM label picks the path: clear DER is passed on as it is, while an
 * encrypted container has its scheme, key derivation and cipher checked level by level before the
 * passphrase is asked for and the decryption runs. The DER that comes out has at most been probed;
 * read_private_key_info is the step that enforces strict encoding, version 0 and no attributes.
 * Writing goes the other way and uses a fresh salt for each encrypted file.
 */
#include "library/formats/pkcs8.h"

#include "library/formats/der.h"
#include "library/formats/pem.h"
#include "library/profile/profile.h"

#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace {

// id-ibs-v1-user-key's DER content (after 06 13).
constexpr std::array<unsigned char, 19> user_key_oid = {
    0x69, 0x85, 0x94, 0xd8, 0xed, 0xec, 0xe1, 0xf2, 0xbe, 0xb1,
    0x96, 0x8d, 0x87, 0xb6, 0xf7, 0xb3, 0xf9, 0xa4, 0x57,
};

// The AES block size, which is the IV length CBC needs.
constexpr std::size_t iv_bytes = 16;

using Pbes2ParametersPtr = Owned<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParametersPtr = Owned<PBKDF2PARAM, PBKDF2PARAM_free>;

// The version is the first field after the outer SEQUENCE's header: 02 01 00 for version 0.
// der has been decoded and re-encoded, so its header is well formed.
bool version_zero(const Bytes &der)
{
    // A second byte below 0x80 is the length itself; otherwise its low seven bits count the length
    // bytes that follow. With 30 82 01 F4 02 01 00, 0x82 gives two, so the header is 4 bytes and
    // the version starts at der[4].
    const std::size_t length_bytes = der[1] < 0x80 ? 0 : der[1] & 0x7fU;
    const std::size_t header = 2 + length_bytes;
    return der.size() >= header + 3 && der[header] == 0x02 && der[header + 1] == 0x01
           && der[header + 2] == 0x00;
}

// An AlgorithmIdentifier's algorithm and, when they are a SEQUENCE, its parameters' DER.
bool algorithm_is(const X509_ALGOR *algorithm, int nid, int parameter_type,
                  const ASN1_STRING **parameters)
{
    const ASN1_OBJECT *object = nullptr;
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    // The parameter type is part of the match: NULL parameters and absent ones are different
    // types, so one does not pass for the other.
    if (OBJ_obj2nid(object) != nid || type != parameter_type)
        return false;
    // The cast holds because callers ask for the parameters only with V_ASN1_SEQUENCE, whose value
    // is a string holding the whole DER. The pointer is borrowed and lives no longer than
    // algorithm.
    if (parameters != nullptr)
        *parameters = static_cast<const ASN1_STRING *>(value);
    return true;
}

// The PBES2 parameters, each level decoded as strictly as the file itself.
bool read_pbes2(const ASN1_STRING *sequence, Pbes2ParametersPtr &pbes2, std::string &why)
{
    // The outer structure keeps these parameters as raw bytes and writes them back unchanged, so
    // its own re-encoding check cannot notice a loose encoding inside them.
    return decode_der<d2i_PBE2PARAM, i2d_PBE2PARAM>(
        ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence)),
        pbes2, "PBES2 parameters", why);
}

bool read_pbkdf2(const PBE2PARAM *pbes2, Pbkdf2ParametersPtr &pbkdf2, std::string &why)
{
    const ASN1_STRING *sequence = nullptr;
    // On success sequence points into pbes2, which must stay alive until the decode below is done.
    if (!algorithm_is(pbes2->keyfunc, NID_id_pbkdf2, V_ASN1_SEQUENCE, &sequence)) {
        why = "encrypted with a key derivation other than PBKDF2";
        return false;
    }
    return decode_der<d2i_PBKDF2PARAM, i2d_PBKDF2PARAM>(
        ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence)),
        pbkdf2, "PBKDF2 parameters", why);
}

bool check_pbkdf2(const PBKDF2PARAM *pbkdf2, std::string &why)
{
    std::int64_t iterations = 0;
    // The salt may be of any ASN.1 type, so its type is tested before octet_string is read from
    // the union.
    if (pbkdf2->salt->type != V_ASN1_OCTET_STRING
        || pbkdf2->salt->value.octet_string->length < static_cast<int>(min_read_salt_bytes)
        || pbkdf2->salt->value.octet_string->length > static_cast<int>(max_read_salt_bytes)) {
        why = "PBKDF2: its salt is not 8 to 64 bytes";
        return false;
    }
    // The conversion fails for a number that does not fit 64 bits, so such a count gets the same
    // reason. The upper bound limits how much work a file can demand.
    if (ASN1_INTEGER_get_int64(&iterations, pbkdf2->iter) != 1 || iterations < min_read_iterations
        || iterations > max_read_iterations) {
        why = "PBKDF2: its iteration count is not 1 to 10,000,000";
        return false;
    }
    // The field is optional, and any value is refused, even the 32 bytes that AES-256 uses.
    if (pbkdf2->keylength != nullptr) {
        why = "PBKDF2: it gives a key length";
        return false;
    }
    // An absent function means HMAC-SHA-1 in the PBKDF2 standard, so it cannot be taken as the
    // expected one.
    if (pbkdf2->prf == nullptr
        || !algorithm_is(pbkdf2->prf, NID_hmacWithSHA256, V_ASN1_NULL, nullptr)) {
        why = "PBKDF2: its pseudorandom function is not HMAC-SHA-256 (with NULL parameters)";
        return false;
    }
    return true;
}

bool check_cipher(const PBE2PARAM *pbes2, std::string &why)
{
    const ASN1_OBJECT *object = nullptr;
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, pbes2->encryption);
    // The type test must precede the length test, because value is a string only once the type is
    // known.
    if (OBJ_obj2nid(object) != NID_aes_256_cbc || type != V_ASN1_OCTET_STRING
        || ASN1_STRING_length(static_cast<const ASN1_STRING *>(value))
               != static_cast<int>(iv_bytes)) {
        why = "encrypted with a cipher other than AES-256-CBC (with a 16-byte IV)";
        return false;
    }
    return true;
}

bool decrypt_private_key_info(const X509_SIG *encrypted, const Bytes &passphrase, Bytes &info,
                              std::string &why)
{
    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_get0(encrypted, &algorithm, &ciphertext);
    unsigned char *plain = nullptr;
    int length = 0;
    // The 0 after the output pointers selects decryption; the two nulls select the default library
    // context and properties.
    if (PKCS12_pbe_crypt_ex(algorithm, reinterpret_cast<const char *>(passphrase.data()),
                            static_cast<int>(passphrase.size()), ciphertext->data,
                            ciphertext->length, &plain, &length, 0, nullptr, nullptr)
        == nullptr) {
        why = "cannot decrypt it: wrong passphrase?";
        return false;
    }
    // The plaintext is copied out, then OpenSSL's buffer is wiped as it is freed, so no second
    // copy of the key stays there. info is meaningful only when this function returns true.
    info.assign(plain, plain + length);
    OPENSSL_clear_free(plain, static_cast<std::size_t>(length));
    // A wrong passphrase shows as bad padding or, once in about 256 times, as bytes that are
    // no PrivateKeyInfo at all.
    const unsigned char *at = info.data();
    // The parser advances the pointer it is given, hence the separate at. The parsed key is
    // dropped again; it only shows that the bytes have the right shape.
    const PrivateKeyInfoPtr probe(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, length));
    if (probe == nullptr) {
        why = "cannot decrypt it: wrong passphrase?";
        return false;
    }
    return true;
}

}  // namespace

// Compares the OID's bytes, not its NID: every OID that OpenSSL does not know maps to NID_undef,
// so a NID would not tell them apart. The length goes first to keep the comparison within the
// other object's data.
bool is_user_key_algorithm(const ASN1_OBJECT *algorithm)
{
    return static_cast<std::size_t>(OBJ_length(algorithm)) == user_key_oid.size()
           && std::equal(user_key_oid.begin(), user_key_oid.end(), OBJ_get0_data(algorithm));
}

Owned<ASN1_OBJECT, ASN1_OBJECT_free> new_user_key_algorithm()
{
    // ASN1_OBJECT_create copies the bytes it is given; it only takes them as non-const.
    auto *content = const_cast<unsigned char *>(user_key_oid.data());
    // The object has no NID and no names, and the caller owns it. The result is empty if OpenSSL
    // cannot create it.
    return Owned<ASN1_OBJECT, ASN1_OBJECT_free>(ASN1_OBJECT_create(
        NID_undef, content, static_cast<int>(user_key_oid.size()), nullptr, nullptr));
}

bool read_private_key_info(const Bytes &der, PrivateKeyInfoPtr &info, std::string &why)
{
    PrivateKeyInfoPtr read;
    if (!decode_der<d2i_PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(der.data(), der.size(), read,
                                                                      "a PKCS#8 private key", why))
        return false;
    // Reads the raw bytes, so it has to come after decode_der has accepted them.
    if (!version_zero(der)) {
        why = "PKCS#8: not version 0";
        return false;
    }
    if (PKCS8_pkey_get0_attrs(read.get()) != nullptr) {
        why = "PKCS#8: it has attributes";
        return false;
    }
    info = std::move(read);
    return true;
}

bool read_encrypted_key(const Bytes &der, EncryptedKeyPtr &encrypted, std::string &why)
{
    EncryptedKeyPtr read;
    if (!decode_der<d2i_X509_SIG, i2d_X509_SIG>(der.data(), der.size(), read,
                                                "a PKCS#8 encrypted private key", why))
        return false;
    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_get0(read.get(), &algorithm, &ciphertext);
    const ASN1_STRING *parameters = nullptr;
    if (!algorithm_is(algorithm, NID_pbes2, V_ASN1_SEQUENCE, &parameters)) {
        why = "encrypted with a scheme other than PBES2";
        return false;
    }
    Pbes2ParametersPtr pbes2;
    Pbkdf2ParametersPtr pbkdf2;
    // The order matters: each reader fills the structure that the next step dereferences, and the
    // first failure ends the chain with its own reason.
    if (!read_pbes2(parameters, pbes2, why) || !read_pbkdf2(pbes2.get(), pbkdf2, why)
        || !check_pbkdf2(pbkdf2.get(), why) || !check_cipher(pbes2.get(), why))
        return false;
    encrypted = std::move(read);
    return true;
}

// For callers that do not need to tell a wrong passphrase from other failures.
bool private_key_info_der(const std::string &label, const Bytes &der,
                          const PassphraseSource &passphrase, Bytes &info, std::string &why)
{
    bool wrong_passphrase = false;
    return private_key_info_der(label, der, passphrase, info, why, wrong_passphrase);
}

bool private_key_info_der(const std::string &label, const Bytes &der,
                          const PassphraseSource &passphrase, Bytes &info, std::string &why,
                          bool &wrong_passphrase)
{
    // Cleared first, so a bad label, a bad container or a refused passphrase request returns with
    // it false.
    wrong_passphrase = false;
    // The DER is handed on without being parsed, and the passphrase source is not called.
    if (label == private_key_label) {
        info = der;
        return true;
    }
    if (label != encrypted_key_label) {
        why = other_label(label, "PRIVATE KEY or ENCRYPTED PRIVATE KEY");
        return false;
    }
    EncryptedKeyPtr encrypted;
    Bytes typed;
    // The container is checked first, so nobody is asked for a passphrase for a file that would be
    // refused anyway.
    if (!read_encrypted_key(der, encrypted, why) || !passphrase(typed, why))
        return false;
    // The container was good and a passphrase was given: only the decryption is left.
    wrong_passphrase = !decrypt_private_key_info(encrypted.get(), typed, info, why);
    return !wrong_passphrase;
}

bool private_key_file(PKCS8_PRIV_KEY_INFO *info, const Bytes *passphrase, Bytes &text,
                      std::string &why)
{
    Bytes der;
    // Only a null pointer means a clear file; an empty passphrase still takes the encrypting path.
    if (passphrase == nullptr) {
        if (!encode_der<i2d_PKCS8_PRIV_KEY_INFO>(info, der)) {
            why = "cannot encode the key";
            return false;
        }
        text = pem_encode(private_key_label, der);
        return true;
    }
    // A new salt for each file makes the same passphrase derive a different key each time. Without
    // random bytes nothing is written.
    std::array<unsigned char, write_salt_bytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        why = "cannot encrypt the key: no random bytes";
        return false;
    }
    // PBES2 with PBKDF2, whose PRF is HMAC-SHA-256 when none is named, and AES-256-CBC with a
    // random IV.
    const EncryptedKeyPtr encrypted(
        PKCS8_encrypt_ex(-1, EVP_aes_256_cbc(), reinterpret_cast<const char *>(passphrase->data()),
                         static_cast<int>(passphrase->size()), salt.data(),
                         static_cast<int>(salt.size()), write_iterations, info, nullptr, nullptr));
    // The null test must come first, as the encoder needs a container to read. text is left
    // untouched on failure.
    if (encrypted == nullptr || !encode_der<i2d_X509_SIG>(encrypted.get(), der)) {
        why = "cannot encrypt the key";
        return false;
    }
    text = pem_encode(encrypted_key_label, der);
    return true;
}
