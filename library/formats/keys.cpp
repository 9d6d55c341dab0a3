/*
 * Turns three kinds of key into PEM text and back: the authority's public key, its private key,
 * and a user key. Writing a secret key first builds a PrivateKeyInfo, then hands it with the
 * optional passphrase to private_key_file. Reading runs the other way: read_key_file strips the
 * armour and any encryption, the algorithm tells the two secret kinds apart, and only then is the
 * key itself decoded and checked. The secret-key readers build into a local key and move it out at
 * the end, so a refusal leaves the caller's key as it was. Failures travel up as a Status, with
 * told_as changing the code where the same fault means something else to the caller.
 */
#include "library/formats/keys.h"

#include "library/formats/asn1.h"
#include "library/formats/der.h"
#include "library/formats/pem.h"
#include "library/formats/pkcs8.h"

#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/x509.h>

#include <cstdint>

namespace {

constexpr const char *public_key_label = "PUBLIC KEY";
// user_key_info writes this number and read_user_key accepts no other, so changing it makes
// existing user key files unreadable.
constexpr long user_key_version = 1;

// The conversion fails for an INTEGER that does not fit 64 bits, so an oversized version counts as
// a mismatch instead of being cut down to a value that might equal expected.
bool is_version(const ASN1_INTEGER *version, long expected)
{
    std::int64_t value = 0;
    return ASN1_INTEGER_get_int64(&value, version) == 1 && value == expected;
}

using DecoderPtr = Owned<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>;
using EncoderPtr = Owned<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;

// The DER of the authority's key as the library writes it: PKCS#8 of rsaEncryption (NULL
// parameters) and the RSAPrivateKey, version 0, with its two primes and every CRT value.
// The library's encoder for that one structure hands its result over, to be cleared here
// (EVP_PKEY2PKCS8 frees a copy of it uncleared).
Status authority_key_der(const EVP_PKEY *pkey, Bytes &der)
{
    const EncoderPtr encoder(
        OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_KEYPAIR, "DER", "PrivateKeyInfo", nullptr));
    // Starts null so that the encoder allocates the buffer itself and sets length to what it
    // wrote.
    unsigned char *data = nullptr;
    std::size_t length = 0;
    if (encoder == nullptr || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1)
        return {IBS_FAILURE, "cannot encode the authority key"};
    der.assign(data, data + length);
    OPENSSL_clear_free(data, length);
    return {};
}

// The library's key of a PrivateKeyInfo of rsaEncryption. Only the RSA decoder of that
// structure is asked: each decoder that EVP_PKCS82PKEY would try copies the secret DER
// and frees it uncleared.
bool rsa_key_from_info(const Bytes &info_der, PkeyPtr &pkey)
{
    // The decoder context keeps the address of this pointer and stores the key through it, so it
    // is declared before the context and outlives it.
    EVP_PKEY *made = nullptr;
    const DecoderPtr decoder(OSSL_DECODER_CTX_new_for_pkey(&made, "DER", "PrivateKeyInfo", "RSA",
                                                           EVP_PKEY_KEYPAIR, nullptr, nullptr));
    const unsigned char *at = info_der.data();
    std::size_t left = info_der.size();
    const bool decoded =
        decoder != nullptr && OSSL_DECODER_from_data(decoder.get(), &at, &left) == 1;
    // Ownership is taken even when decoding failed, so that anything already made is freed with
    // pkey.
    pkey.reset(made);
    return decoded && pkey != nullptr;
}

// The user key's PrivateKeyInfo, its IbsUserKey inside.
Status user_key_info(const UserKey &key, PrivateKeyInfoPtr &info)
{
    // The key field has a fixed width, so g is padded on the left with zeros: a g of 383
    // significant bytes is written as one zero byte and then those 383. BN_bn2binpad returns -1
    // for a number too wide for the buffer, which fails the length comparison below.
    Bytes g(modulus_bytes);
    const IbsUserKeyPtr user(IbsUserKey_new());
    Owned<ASN1_STRING, ASN1_STRING_free> authority(ASN1_STRING_new());
    Bytes der;
    auto algorithm = new_user_key_algorithm();
    info.reset(PKCS8_PRIV_KEY_INFO_new());
    // The null checks must stay first: the later terms dereference user and authority, and the
    // chain stops at the first one that fails. The setters copy their bytes, so g and the caller's
    // key keep their own.
    if (user == nullptr || authority == nullptr || algorithm == nullptr || info == nullptr
        || BN_bn2binpad(key.g.get(), g.data(), static_cast<int>(g.size()))
               != static_cast<int>(g.size())
        || ASN1_INTEGER_set(user->version, user_key_version) != 1
        || ASN1_STRING_set(authority.get(), key.authority.spki.data(),
                           static_cast<int>(key.authority.spki.size()))
               != 1
        || ASN1_STRING_set(user->identity, key.identity.data(),
                           static_cast<int>(key.identity.size()))
               != 1
        || ASN1_OCTET_STRING_set(user->key, g.data(), static_cast<int>(g.size())) != 1)
        return {IBS_FAILURE, "cannot encode the user key"};
    // The ANY field takes the SubjectPublicKeyInfo as the complete DER it is.
    ASN1_TYPE_set(user->authority, V_ASN1_SEQUENCE, authority.release());
    if (!encode_der<i2d_IbsUserKey>(user.get(), der))
        return {IBS_FAILURE, "cannot encode the user key"};
    // The PrivateKeyInfo takes a buffer of the library's own, which it clears when it is freed.
    auto *owned = static_cast<unsigned char *>(OPENSSL_memdup(der.data(), der.size()));
    // V_ASN1_UNDEF leaves the algorithm's parameters out altogether, which decode_user_key_file
    // insists on. On success info owns both the algorithm object and the buffer, so algorithm is
    // released below without being freed; on failure both still belong to this function.
    if (owned == nullptr
        || PKCS8_pkey_set0(info.get(), algorithm.get(), 0, V_ASN1_UNDEF, nullptr, owned,
                           static_cast<int>(der.size()))
               != 1) {
        OPENSSL_clear_free(owned, der.size());
        return {IBS_FAILURE, "cannot encode the user key"};
    }
    (void)algorithm.release();
    return {};
}

// Two primes and every CRT value, none of them zero: the library's private operation uses
// them all. The values are the key's secrets, copied out only to be looked at.
bool two_primes_with_crt(const EVP_PKEY *pkey)
{
    static const char *const needed[] = {
        OSSL_PKEY_PARAM_RSA_FACTOR1,      OSSL_PKEY_PARAM_RSA_FACTOR2,
        OSSL_PKEY_PARAM_RSA_EXPONENT1,    OSSL_PKEY_PARAM_RSA_EXPONENT2,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
    };
    for (const char *name : needed) {
        BIGNUM *value = nullptr;
        const int got = EVP_PKEY_get_bn_param(pkey, name, &value);
        // Takes ownership before the result is looked at, so the early return frees the copy too.
        const SecretBignumPtr owned(value);
        if (got != 1 || BN_is_zero(value) != 0)
            return false;
    }
    // A third prime that can be fetched means a multi-prime key; failing to get one is the wanted
    // outcome here.
    BIGNUM *third = nullptr;
    const int more = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3, &third);
    const SecretBignumPtr owned(third);
    return more != 1;
}

// Decodes and checks the IbsUserKey held inside a PrivateKeyInfo. The authority has to be read
// before g, because the range check at the end compares g with the authority's modulus.
Status read_user_key(const unsigned char *der, std::size_t count, UserKey &key)
{
    IbsUserKeyPtr user;
    if (Status status =
            decode_der<d2i_IbsUserKey, i2d_IbsUserKey>(der, count, user, "an IbsUserKey");
        !status.ok())
        return status;
    if (!is_version(user->version, user_key_version))
        return {IBS_MALFORMED, "user key: not version 1"};
    // The template's ANY field admits a value of whatever type, so the type is checked before the
    // sequence member of the union is read. For a SEQUENCE that string holds the complete DER, tag
    // and length included, which is what read_authority_spki is given.
    if (user->authority->type != V_ASN1_SEQUENCE)
        return {IBS_MALFORMED, "user key: its authority is not a SubjectPublicKeyInfo"};
    const ASN1_STRING *spki = user->authority->value.sequence;
    UserKey read;
    read.identity.assign(reinterpret_cast<const char *>(ASN1_STRING_get0_data(user->identity)),
                         static_cast<std::size_t>(ASN1_STRING_length(user->identity)));
    if (Status status =
            read_authority_spki(ASN1_STRING_get0_data(spki),
                                static_cast<std::size_t>(ASN1_STRING_length(spki)), read.authority);
        !status.ok())
        return status;
    // check_identity answers with a code meant for a caller's own argument; here the identity came
    // out of a file, so the file is what is malformed.
    if (Status status = told_as(IBS_MALFORMED, check_identity(read.identity)); !status.ok())
        return status;
    // The length must match exactly, so a g with its leading zero bytes dropped is refused even
    // though its value would be the same.
    if (ASN1_STRING_length(user->key) != static_cast<int>(modulus_bytes))
        return {IBS_MALFORMED, "user key: its key is not 384 bytes"};
    read.g = new_secret_bignum();
    if (read.g == nullptr || BN_bin2bn(user->key->data, user->key->length, read.g.get()) == nullptr)
        return {IBS_MALFORMED, "cannot read the user key (out of memory?)"};
    // g must lie between 1 and n - 1: 0 and n are refused, n - 1 is accepted.
    if (BN_is_zero(read.g.get()) != 0 || BN_cmp(read.g.get(), read.authority.n.get()) >= 0)
        return {IBS_MALFORMED, "user key: its key is out of range"};
    key = std::move(read);
    return {};
}

// A secret key file's PrivateKeyInfo, decrypted if need be, as DER and decoded.
Status read_key_file(const Bytes &text, const PassphraseSource &passphrase, Bytes &info_der,
                     PrivateKeyInfoPtr &info)
{
    // The label goes along with the DER because private_key_info_der needs it to tell a plain key
    // from an encrypted one. info_der is handed back beside the decoded info, since the
    // authority's reader decodes the RSA key from those bytes and later compares against them.
    std::string label;
    Bytes der;
    if (Status status = pem_decode(text, label, der); !status.ok())
        return status;
    if (Status status = private_key_info_der(label, der, passphrase, info_der); !status.ok())
        return status;
    return read_private_key_info(info_der, info);
}

}  // namespace

Bytes encode_authority_public_file(const AuthorityPublicKey &key)
{
    return pem_encode(public_key_label, key.spki);
}

Status decode_authority_public_file(const Bytes &text, AuthorityPublicKey &key)
{
    std::string label;
    Bytes der;
    if (Status status = pem_decode(text, label, der); !status.ok())
        return status;
    if (label != public_key_label)
        return {IBS_MALFORMED, other_label(label, "PUBLIC KEY")};
    return read_authority_spki(der.data(), der.size(), key);
}

// The DER is read back through read_private_key_info, the same function that reading a file uses,
// because private_key_file wants the decoded structure. With a null passphrase the file is written
// unencrypted.
Status encode_authority_key_file(const AuthorityKey &key, const Bytes *passphrase, Bytes &text)
{
    Bytes der;
    PrivateKeyInfoPtr info;
    if (Status status = authority_key_der(key.pkey.get(), der); !status.ok())
        return status;
    // The library's own encoding: a refusal of it is a failure.
    if (Status status = told_as(IBS_FAILURE, read_private_key_info(der, info)); !status.ok())
        return status;
    return private_key_file(info.get(), passphrase, text);
}

Status decode_authority_key_file(const Bytes &text, const PassphraseSource &passphrase,
                                 AuthorityKey &key)
{
    Bytes info_der;
    PrivateKeyInfoPtr info;
    if (Status status = read_key_file(text, passphrase, info_der, info); !status.ok())
        return status;
    // The algorithm is looked at before any RSA decoding, so that a user key given by mistake is
    // named as one in the reason. The pointer is borrowed from info and is not freed here.
    const ASN1_OBJECT *algorithm = nullptr;
    (void)PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get());
    if (OBJ_obj2nid(algorithm) != NID_rsaEncryption)
        return {IBS_MALFORMED, is_user_key_algorithm(algorithm)
                                   ? "not an authority key: a user key"
                                   : "not an authority key of this profile: not an RSA key"};
    AuthorityKey read;
    if (!rsa_key_from_info(info_der, read.pkey))
        return {IBS_MALFORMED, "cannot read the authority key: not an RSA private key"};
    // The key must be written exactly as this program writes it: every other encoding of
    // the same RSA key (another version, prime count, parameters) is refused.
    Bytes again;
    if (Status status = authority_public_from_pkey(read.pkey.get(), read.pub); !status.ok())
        return status;
    if (!two_primes_with_crt(read.pkey.get()))
        return {IBS_MALFORMED, "not an authority key of this profile: not an RSA key of two "
                               "primes with every CRT value"};
    if (Status status = told_as(IBS_MALFORMED, authority_key_der(read.pkey.get(), again));
        !status.ok())
        return status;
    // Compares the decrypted PrivateKeyInfo, not the file's text, so the rule holds equally for
    // plain and encrypted files.
    if (again != info_der)
        return {IBS_MALFORMED,
                "not an authority key of this profile: not encoded as this profile writes it"};
    key = std::move(read);
    return {};
}

Status encode_user_key_file(const UserKey &key, const Bytes *passphrase, Bytes &text)
{
    PrivateKeyInfoPtr info;
    if (Status status = user_key_info(key, info); !status.ok())
        return status;
    return private_key_file(info.get(), passphrase, text);
}

Status decode_user_key_file(const Bytes &text, const PassphraseSource &passphrase, UserKey &key)
{
    Bytes info_der;
    PrivateKeyInfoPtr info;
    if (Status status = read_key_file(text, passphrase, info_der, info); !status.ok())
        return status;
    const ASN1_OBJECT *algorithm = nullptr;
    // Points into info's own buffer, so info has to stay alive until read_user_key returns.
    const unsigned char *user_der = nullptr;
    int length = 0;
    const X509_ALGOR *parameters = nullptr;
    int parameter_type = 0;
    (void)PKCS8_pkey_get0(&algorithm, &user_der, &length, &parameters, info.get());
    X509_ALGOR_get0(nullptr, &parameter_type, nullptr, parameters);
    if (!is_user_key_algorithm(algorithm))
        return {IBS_MALFORMED, OBJ_obj2nid(algorithm) == NID_rsaEncryption
                                   ? "not a user key: an authority key"
                                   : "not a user key of this profile"};
    // Absent parameters are the one accepted form; an explicit NULL, which rsaEncryption carries,
    // has type V_ASN1_NULL and is refused.
    if (parameter_type != V_ASN1_UNDEF)
        return {IBS_MALFORMED, "user key: its algorithm has parameters"};
    return read_user_key(user_der, static_cast<std::size_t>(length), key);
}
