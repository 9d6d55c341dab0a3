// Signing: the message's digest M, a signature (t, s) with a fresh rho, its file.

#include "library/beneath.h"
#include "library/objects.h"

#include "library/formats/signature.h"

#include <openssl/evp.h>

using library::guarded;
using library::no_argument;

namespace {

// The signature of the digest m in the namespace ns (its rules already checked), as a file
// handed out in signature_file.
Status sign_into(const ibs_user_key &key, std::string_view ns, const FileDigest &m,
                 ibs_buffer *signature_file, RhoSource draw)
{
    Signature signature;
    Bytes text;
    // Nothing reaches signature_file until both signing and encoding have succeeded, so a failure
    // in either leaves it as the caller of sign_into set it.
    if (Status status = sign_digest(key.key, ns, m, signature, draw); !status.ok())
        return status;
    if (Status status = encode_signature_file(signature, text); !status.ok())
        return status;
    return library::give_bytes(text, signature_file);
}

}  // namespace

ibs_status sign_digest_drawing(const ibs_user_key *key, const char *ns, size_t ns_size,
                               const uint8_t digest[64], ibs_buffer *signature_file,
                               ibs_error *error, RhoSource draw)
{
    return guarded(error, [&]() -> Status {
        // Emptied before the other arguments are checked, so a refusal leaves no stale pointer to
        // release. The old contents are overwritten, not freed: a buffer that still holds a
        // signature must be released before it is passed again.
        if (signature_file != nullptr)
            *signature_file = ibs_buffer{nullptr, 0};
        if (key == nullptr || ns == nullptr || digest == nullptr || signature_file == nullptr
            || draw == nullptr)
            return {IBS_INVALID_ARGUMENT, no_argument};
        const std::string_view name = library::text_of(ns, ns_size);
        FileDigest m{};
        // The 64 in the parameter is not enforced by the language; the caller must supply that
        // many readable bytes.
        std::copy(digest, digest + m.size(), m.begin());
        // sign_into does not check the namespace again, so this has to come before it.
        if (Status status = check_namespace(name); !status.ok())
            return status;
        return sign_into(*key, name, m, signature_file, draw);
    });
}

extern "C" {

ibs_status ibs_sign_digest(const ibs_user_key *key, const char *ns, size_t ns_size,
                           const uint8_t digest[64], ibs_buffer *signature_file, ibs_error *error)
{
    // Fixes the source of rho, so callers of the C interface cannot choose it.
    return sign_digest_drawing(key, ns, ns_size, digest, signature_file, error, draw_rho);
}

ibs_status ibs_sign(const ibs_user_key *key, const char *ns, size_t ns_size, const uint8_t *message,
                    size_t message_size, ibs_buffer *signature_file, ibs_error *error)
{
    return guarded(error, [&]() -> Status {
        if (signature_file != nullptr)
            *signature_file = ibs_buffer{nullptr, 0};
        // A null message is accepted with size 0 and signs the digest of the empty message.
        if (key == nullptr || ns == nullptr || signature_file == nullptr
            || (message == nullptr && message_size != 0))
            return {IBS_INVALID_ARGUMENT, no_argument};
        if (library::absurd_size(message_size))
            return {IBS_INVALID_ARGUMENT, library::absurd};
        const std::string_view name = library::text_of(ns, ns_size);
        FileDigest m{};
        unsigned int length = 0;
        // The namespace first: a message is not hashed only to be refused.
        if (Status status = check_namespace(name); !status.ok())
            return status;
        // Signing a message is signing its SHA-512 digest, so from here on the path is that of
        // ibs_sign_digest.
        if (EVP_Digest(message, message_size, m.data(), &length, EVP_sha512(), nullptr) != 1
            || length != m.size())
            return {IBS_FAILURE, "cannot hash"};
        return sign_into(*key, name, m, signature_file, draw_rho);
    });
}

}  // extern "C"
