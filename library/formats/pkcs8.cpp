/*
 * Moves a PKCS#8 private key between its DER and its clear or PBES2-encrypted file form. For
 * reading, private_key_info_der chooses by PEM label: clear DER passes straight through, while an
 * encrypted container is checked level by level, then the passphrase is fetched and the content
 * decrypted. Neither path applies the strict PrivateKeyInfo rules to the result;
 * read_private_key_info does that as a separate step. For writing, private_key_file encodes the
 * structure, encrypts it if a passphrase is given, and wraps it in PEM.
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

// The block size of AES, which is the length of a CBC IV.
constexpr std::size_t iv_bytes = 16;

using Pbes2ParametersPtr = Owned<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParametersPtr = Owned<PBKDF2PARAM, PBKDF2PARAM_free>;

// The version is the first field after the outer SEQUENCE's header: 02 01 00 for version 0.
// der has been decoded and re-encoded, so its header is well formed.
bool version_zero(const Bytes &der)
{
    // Below 0x80 the length is that single byte; otherwise its low seven bits count the length
    // bytes that follow. For a start of 30 82 02 76 02 01 00, der[1] is 0x82, so length_bytes is
    // 2, header is 4 and the version is read at der[4].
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
    // The get0 call lends pointers into algorithm, so what parameters receives must not be freed
    // and lives only as long as algorithm does.
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    if (OBJ_obj2nid(object) != nid || type != parameter_type)
        return false;
    // The cast holds only for types stored as an ASN1_STRING. The callers that pass a pointer here
    // ask for V_ASN1_SEQUENCE, whose string holds the full DER with tag and length, ready for
    // decode_der.
    if (parameters != nullptr)
        *parameters = static_cast<const ASN1_STRING *>(value);
    return true;
}

// The PBES2 parameters, each level decoded as strictly as the file itself.
Status read_pbes2(const ASN1_STRING *sequence, Pbes2ParametersPtr &pbes2)
{
    return decode_der<d2i_PBE2PARAM, i2d_PBE2PARAM>(
        ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence)),
        pbes2, "PBES2 parameters");
}

Status read_pbkdf2(const PBE2PARAM *pbes2, Pbkdf2ParametersPtr &pbkdf2)
{
    const ASN1_STRING *sequence = nullptr;
    if (!algorithm_is(pbes2->keyfunc, NID_id_pbkdf2, V_ASN1_SEQUENCE, &sequence))
        return {IBS_MALFORMED, "encrypted with a key derivation other than PBKDF2"};
    return decode_der<d2i_PBKDF2PARAM, i2d_PBKDF2PARAM>(
        ASN1_STRING_get0_data(sequence), static_cast<std::size_t>(ASN1_STRING_length(sequence)),
        pbkdf2, "PBKDF2 parameters");
}

Status check_pbkdf2(const PBKDF2PARAM *pbkdf2)
{
    // The salt is a choice of types in PBKDF2, so its type is tested before the octet_string
    // member of the union is read.
    std::int64_t iterations = 0;
    if (pbkdf2->salt->type != V_ASN1_OCTET_STRING
        || pbkdf2->salt->value.octet_string->length < static_cast<int>(min_read_salt_bytes)
        || pbkdf2->salt->value.octet_string->length > static_cast<int>(max_read_salt_bytes))
        return {IBS_MALFORMED, "PBKDF2: its salt is not 8 to 64 bytes"};
    // A count too large for 64 bits makes the conversion itself fail and is refused with the same
    // message. The upper bound limits how long a file can keep the key derivation running.
    if (ASN1_INTEGER_get_int64(&iterations, pbkdf2->iter) != 1 || iterations < min_read_iterations
        || iterations > max_read_iterations)
        return {IBS_MALFORMED, "PBKDF2: its iteration count is not 1 to 10,000,000"};
    if (pbkdf2->keylength != nullptr)
        return {IBS_MALFORMED, "PBKDF2: it gives a key length"};
    // An absent function is refused too, because the PBKDF2 standard gives it the default
    // HMAC-SHA-1.
    if (pbkdf2->prf == nullptr
        || !algorithm_is(pbkdf2->prf, NID_hmacWithSHA256, V_ASN1_NULL, nullptr))
        return {IBS_MALFORMED,
                "PBKDF2: its pseudorandom function is not HMAC-SHA-256 (with NULL parameters)"};
    return {};
}

Status check_cipher(const PBE2PARAM *pbes2)
{
    const ASN1_OBJECT *object = nullptr;
    int type = 0;
    const void *value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, pbes2->encryption);
    // For this cipher the parameter is the IV itself. Its type must be tested before the cast,
    // since value is an ASN1_STRING only for string types.
    if (OBJ_obj2nid(object) != NID_aes_256_cbc || type != V_ASN1_OCTET_STRING
        || ASN1_STRING_length(static_cast<const ASN1_STRING *>(value))
               != static_cast<int>(iv_bytes))
        return {IBS_MALFORMED,
                "encrypted with a cipher other than AES-256-CBC (with a 16-byte IV)"};
    return {};
}

// Refused: IBS_WRONG_PASSPHRASE, whatever the library's reason.
Status decrypt_private_key_info(const X509_SIG *encrypted, const Bytes &passphrase, Bytes &info)
{
    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_get0(encrypted, &algorithm, &ciphertext);
    unsigned char *plain = nullptr;
    int length = 0;
    // The 0 after the output pointers selects decryption. The algorithm carries the salt,
    // iteration count and IV, which read_encrypted_key has already checked. On success plain is a
    // new buffer that this function owns.
    if (PKCS12_pbe_crypt_ex(algorithm, reinterpret_cast<const char *>(passphrase.data()),
                            static_cast<int>(passphrase.size()), ciphertext->data,
                            ciphertext->length, &plain, &length, 0, nullptr, nullptr)
        == nullptr)
        return {IBS_WRONG_PASSPHRASE, "cannot decrypt it: wrong passphrase?"};
    info.assign(plain, plain + length);
    // Wipes the decrypted key before freeing it; a plain free would leave the secret in the heap.
    OPENSSL_clear_free(plain, static_cast<std::size_t>(length));
    // A wrong passphrase shows as bad padding or, once in about 256 times, as bytes that are
    // no PrivateKeyInfo at all.
    const unsigned char *at = info.data();
    // Only a test of whether the bytes parse; the result is dropped. d2i moves the pointer it is
    // given, hence the separate variable. info is already filled at this point, so its content
    // counts only when the returned status is ok.
    const PrivateKeyInfoPtr probe(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &at, length));
    if (probe == nullptr)
        return {IBS_WRONG_PASSPHRASE, "cannot decrypt it: wrong passphrase?"};
    return {};
}

}  // namespace

bool is_user_key_algorithm(const ASN1_OBJECT *algorithm)
{
    // Compared by content and not by NID, because new_user_key_algorithm creates the object with
    // NID_undef, a value that unknown algorithms share. The size test comes first so that
    // std::equal does not read past a shorter object.
    return static_cast<std::size_t>(OBJ_length(algorithm)) == user_key_oid.size()
           && std::equal(user_key_oid.begin(), user_key_oid.end(), OBJ_get0_data(algorithm));
}

Owned<ASN1_OBJECT, ASN1_OBJECT_free> new_user_key_algorithm()
{
    // ASN1_OBJECT_create copies the bytes it is given; it only takes them as non-const.
    auto *content = const_cast<unsigned char *>(user_key_oid.data());
    // The result is null if OpenSSL cannot create the object, so it needs a test before use.
    return Owned<ASN1_OBJECT, ASN1_OBJECT_free>(ASN1_OBJECT_create(
        NID_undef, content, static_cast<int>(user_key_oid.size()), nullptr, nullptr));
}

Status read_private_key_info(const Bytes &der, PrivateKeyInfoPtr &info)
{
    // Decoded into a local owner and moved out at the end, so a refusal leaves info untouched and
    // frees what was read.
    PrivateKeyInfoPtr read;
    if (Status decoded = decode_der<d2i_PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(
            der.data(), der.size(), read, "a PKCS#8 private key");
        !decoded.ok())
        return decoded;
    // Must follow decode_der: version_zero reads der[1] without a size test and relies on a
    // well-formed header.
    if (!version_zero(der))
        return {IBS_MALFORMED, "PKCS#8: not version 0"};
    if (PKCS8_pkey_get0_attrs(read.get()) != nullptr)
        return {IBS_MALFORMED, "PKCS#8: it has attributes"};
    info = std::move(read);
    return {};
}

Status read_encrypted_key(const Bytes &der, EncryptedKeyPtr &encrypted)
{
    EncryptedKeyPtr read;
    if (Status decoded = decode_der<d2i_X509_SIG, i2d_X509_SIG>(der.data(), der.size(), read,
                                                                "a PKCS#8 encrypted private key");
        !decoded.ok())
        return decoded;
    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *ciphertext = nullptr;
    X509_SIG_get0(read.get(), &algorithm, &ciphertext);
    const ASN1_STRING *parameters = nullptr;
    // On success parameters points into read, which therefore has to outlive the PBES2 decoding
    // below.
    if (!algorithm_is(algorithm, NID_pbes2, V_ASN1_SEQUENCE, &parameters))
        return {IBS_MALFORMED, "encrypted with a scheme other than PBES2"};
    Pbes2ParametersPtr pbes2;
    Pbkdf2ParametersPtr pbkdf2;
    // The order is fixed by the nesting: the PBES2 parameters contain the key derivation and the
    // cipher, and the PBKDF2 parameters must be decoded before their salt and count can be
    // checked.
    if (Status status = read_pbes2(parameters, pbes2); !status.ok())
        return status;
    if (Status status = read_pbkdf2(pbes2.get(), pbkdf2); !status.ok())
        return status;
    if (Status status = check_pbkdf2(pbkdf2.get()); !status.ok())
        return status;
    if (Status status = check_cipher(pbes2.get()); !status.ok())
        return status;
    encrypted = std::move(read);
    return {};
}

Status private_key_info_der(const std::string &label, const Bytes &der,
                            const PassphraseSource &passphrase, Bytes &info)
{
    // A clear file never calls the passphrase source, and its DER is handed on unparsed.
    if (label == private_key_label) {
        info = der;
        return {};
    }
    if (label != encrypted_key_label)
        return {IBS_MALFORMED, other_label(label, "PRIVATE KEY or ENCRYPTED PRIVATE KEY")};
    EncryptedKeyPtr encrypted;
    Bytes typed;
    if (Status read = read_encrypted_key(der, encrypted); !read.ok())
        return read;
    if (Status given = passphrase(typed); !given.ok())
        return given;
    // The container was good and a passphrase was given: only the decryption is left.
    return decrypt_private_key_info(encrypted.get(), typed, info);
}

Status private_key_file(PKCS8_PRIV_KEY_INFO *info, const Bytes *passphrase, Bytes &text)
{
    Bytes der;
    // The pointer decides, not the length: a passphrase that is present but empty takes the
    // encrypting path.
    if (passphrase == nullptr) {
        if (!encode_der<i2d_PKCS8_PRIV_KEY_INFO>(info, der))
            return {IBS_FAILURE, "cannot encode the key"};
        text = pem_encode(private_key_label, der);
        return {};
    }
    std::array<unsigned char, write_salt_bytes> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        return {IBS_FAILURE, "cannot encrypt the key: no random bytes"};
    // PBES2 with PBKDF2, whose PRF is HMAC-SHA-256 when none is named, and AES-256-CBC with a
    // random IV.
    const EncryptedKeyPtr encrypted(
        PKCS8_encrypt_ex(-1, EVP_aes_256_cbc(), reinterpret_cast<const char *>(passphrase->data()),
                         static_cast<int>(passphrase->size()), salt.data(),
                         static_cast<int>(salt.size()), write_iterations, info, nullptr, nullptr));
    // The null test must come first, as encode_der needs a container to encode. text is assigned
    // only after both succeed, so a failure leaves it unchanged.
    if (encrypted == nullptr || !encode_der<i2d_X509_SIG>(encrypted.get(), der))
        return {IBS_FAILURE, "cannot encrypt the key"};
    text = pem_encode(encrypted_key_label, der);
    return {};
}
