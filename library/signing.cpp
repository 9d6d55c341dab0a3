// Signing: the message's digest M, a signature (t, s) with a fresh rho, its file.

#include "library/beneath.h"
#include "library/objects.h"

#include "library/formats/signature.h"

#include <openssl/evp.h>

using library::guarded;
using library::refuse;

// Signs a digest, or a message hashed to one with SHA-512, and hands back the encoded signature
// file. Both public functions end here: the message form checks the namespace, hashes and calls
// the digest form, which adds the random source draw_rho. The output buffer is emptied first and
// filled only as the last step, so an early refusal leaves it empty.
ibs_status sign_digest_drawing(const ibs_user_key *key, const char *ns, size_t ns_size,
                               const uint8_t digest[64], ibs_buffer *signature_file,
                               ibs_error *error, RhoSource draw)
{
    if (signature_file != nullptr)
        *signature_file = ibs_buffer{nullptr, 0};
    if (key == nullptr || ns == nullptr || digest == nullptr || signature_file == nullptr
        || draw == nullptr)
        return refuse(error, IBS_INVALID_ARGUMENT, "a required argument is a null pointer");
    return guarded(error, [&] {
        const std::string_view name = library::text_of(ns, ns_size);
        FileDigest m{};
        Signature signature;
        Bytes text;
        std::string why;
        // The 64 in the parameter is not enforced by the language; m's size sets how much is read,
        // so the caller must supply 64 bytes.
        std::copy(digest, digest + m.size(), m.begin());
        if (!check_namespace(name, why))
            return refuse(error, IBS_INVALID_ARGUMENT, why);
        // Encoding runs only after signing has succeeded, and whichever step fails leaves its
        // reason in why.
        if (!sign_digest(key->key, name, m, signature, why, draw)
            || !encode_signature_file(signature, text, why))
            return refuse(error, IBS_FAILURE, why);
        return library::give_bytes(text, signature_file, error);
    });
}

extern "C" {

ibs_status ibs_sign_digest(const ibs_user_key *key, const char *ns, size_t ns_size,
                           const uint8_t digest[64], ibs_buffer *signature_file, ibs_error *error)
{
    return sign_digest_drawing(key, ns, ns_size, digest, signature_file, error, draw_rho);
}

ibs_status ibs_sign(const ibs_user_key *key, const char *ns, size_t ns_size, const uint8_t *message,
                    size_t message_size, ibs_buffer *signature_file, ibs_error *error)
{
    if (signature_file != nullptr)
        *signature_file = ibs_buffer{nullptr, 0};
    // A null message is accepted with size 0, so the empty message can be signed.
    if (key == nullptr || ns == nullptr || signature_file == nullptr
        || (message == nullptr && message_size != 0))
        return refuse(error, IBS_INVALID_ARGUMENT, "a required argument is a null pointer");
    return guarded(error, [&] {
        FileDigest m{};
        unsigned int length = 0;
        std::string why;
        // The namespace first: a message is not hashed only to be refused.
        if (!check_namespace(library::text_of(ns, ns_size), why))
            return refuse(error, IBS_INVALID_ARGUMENT, why);
        if (EVP_Digest(message, message_size, m.data(), &length, EVP_sha512(), nullptr) != 1
            || length != m.size())
            return refuse(error, IBS_FAILURE, "cannot hash");
        // Signing a message therefore equals signing its SHA-512 digest, and ibs_verify hashes the
        // same way.
        return ibs_sign_digest(key, ns, ns_size, m.data(), signature_file, error);
    });
}

}  // extern "C"
