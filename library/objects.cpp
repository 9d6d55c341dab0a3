// The calls that only look at or give back what the library made.

#include "library/objects.h"

#include "core/reason.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string_view>

// ibs.h's sizes and namespace are the profile's, which it cannot include: they may not drift.
static_assert(IBS_DIGEST_BYTES == file_digest_bytes);
static_assert(IBS_FINGERPRINT_BYTES == fingerprint_bytes);
static_assert(IBS_MAX_FILE_BYTES == max_file_bytes);
static_assert(std::string_view(IBS_DEFAULT_NAMESPACE) == default_namespace);
static_assert(IBS_MODULUS_BYTES == modulus_bytes);

namespace library {

ibs_status answer(ibs_error *error, const Status &status) noexcept
{
    return answer(error, status.code, status.why);
}

ibs_status answer(ibs_error *error, ibs_status code, std::string_view why) noexcept
{
    if (error != nullptr && code != IBS_OK)
        write_reason(error->reason, why);
    return code;
}

Status give_bytes(const Bytes &text, ibs_buffer *buffer)
{
    auto *data = static_cast<std::uint8_t *>(OPENSSL_malloc(text.size()));
    if (data == nullptr)
        return {IBS_FAILURE, "out of memory"};
    std::copy(text.begin(), text.end(), data);
    buffer->data = data;
    buffer->size = text.size();
    return {};
}

}  // namespace library

namespace {

// A null to means the caller does not want the fingerprint; a null from yields zeros, so the
// caller's array is set either way.
void copy_fingerprint(const Fingerprint *from, std::uint8_t *to)
{
    if (to == nullptr)
        return;
    if (from == nullptr)
        std::fill(to, to + fingerprint_bytes, 0);
    else
        std::copy(from->begin(), from->end(), to);
}

// The pointer is borrowed from the object and ends with it. A null text gives size 0.
const char *give_text(const std::string *text, std::size_t *size)
{
    if (size != nullptr)
        *size = text == nullptr ? 0 : text->size();
    return text == nullptr ? nullptr : text->c_str();
}

}  // namespace

extern "C" {

const char *ibs_version(void)
{
    return "1.1.0";
}

const char *ibs_status_text(ibs_status status)
{
    switch (status) {
    case IBS_OK:
        return "good";
    case IBS_BAD_SIGNATURE:
        return "bad signature";
    case IBS_MALFORMED:
        return "malformed";
    case IBS_INVALID_ARGUMENT:
        return "invalid argument";
    case IBS_PASSPHRASE_NEEDED:
        return "passphrase needed";
    case IBS_WRONG_PASSPHRASE:
        return "wrong passphrase";
    case IBS_FAILURE:
        return "failure";
    }
    // C callers can pass an integer that matches no case, and it ends here.
    return "unknown status";
}

void ibs_public_fingerprint(const ibs_public *public_key, uint8_t fingerprint[32])
{
    copy_fingerprint(public_key == nullptr ? nullptr : &public_key->key.fingerprint, fingerprint);
}

const char *ibs_user_key_identity(const ibs_user_key *key, size_t *id_size)
{
    return give_text(key == nullptr ? nullptr : &key->key.identity, id_size);
}

void ibs_user_key_authority(const ibs_user_key *key, uint8_t fingerprint[32])
{
    copy_fingerprint(key == nullptr ? nullptr : &key->key.authority.fingerprint, fingerprint);
}

void ibs_signature_authority(const ibs_signature *signature, uint8_t fingerprint[32])
{
    copy_fingerprint(signature == nullptr ? nullptr : &signature->signature.authority, fingerprint);
}

const char *ibs_signature_identity(const ibs_signature *signature, size_t *id_size)
{
    return give_text(signature == nullptr ? nullptr : &signature->signature.identity, id_size);
}

const char *ibs_signature_namespace(const ibs_signature *signature, size_t *ns_size)
{
    return give_text(signature == nullptr ? nullptr : &signature->signature.ns, ns_size);
}

// The secrets clear themselves as they go: BN_clear_free for g, the library's own key for d
// and the CRT values.
void ibs_authority_free(ibs_authority *authority)
{
    delete authority;
}

void ibs_public_free(ibs_public *public_key)
{
    delete public_key;
}

void ibs_user_key_free(ibs_user_key *key)
{
    delete key;
}

void ibs_signature_free(ibs_signature *signature)
{
    delete signature;
}

void ibs_buffer_free(ibs_buffer *buffer)
{
    if (buffer == nullptr)
        return;
    // The size must still be the one give_bytes set, since that many bytes are wiped before the
    // release. Emptying the fields makes a second call harmless, as OPENSSL_clear_free ignores
    // null.
    OPENSSL_clear_free(buffer->data, buffer->size);
    buffer->data = nullptr;
    buffer->size = 0;
}

}  // extern "C"
