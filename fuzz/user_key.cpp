// The user key: every file that decode_user_key_file takes is written back as it was, names
// an authority whose public key file would be read, and is told alike by show. An encrypted
// key is read up to its key derivation.

#include "library/formats/keys.h"
#include "library/formats/pkcs8.h"

#include "fuzz/promise.h"

namespace {

void check(const Bytes &text)
{
    RefusingPassphrase passphrase;
    UserKey key;
    const Status read = decode_user_key_file(text, passphrase.source(), key);
    require_asked_as_shown(text, passphrase.asked);
    if (!read.ok()) {
        require_reason(read);
        return;
    }
    Bytes again;
    require(encode_user_key_file(key, nullptr, again).ok() && is_as_written(text, again),
            "a user key that is read is written back as it was");
    require_public_half(key.authority);
    require_shown(text, FileKind::user_key, key.authority.fingerprint, key.identity, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    as_file_and_as_der(data, size, {private_key_label}, check);
    return 0;
}
