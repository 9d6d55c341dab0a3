// The authority's private key: every file that decode_authority_key_file takes is written
// back as it was, has a public half whose file would be read, and is told alike by show. An
// encrypted key is read up to its key derivation.

#include "library/formats/keys.h"
#include "library/formats/pkcs8.h"

#include "fuzz/promise.h"

namespace {

void check(const Bytes &text)
{
    RefusingPassphrase passphrase;
    AuthorityKey key;
    const Status read = decode_authority_key_file(text, passphrase.source(), key);
    require_asked_as_shown(text, passphrase.asked);
    if (!read.ok()) {
        require_reason(read);
        return;
    }
    Bytes again;
    require(encode_authority_key_file(key, nullptr, again).ok() && is_as_written(text, again),
            "an authority key that is read is written back as it was");
    require_public_half(key.pub);
    require_shown(text, FileKind::authority_private_key, key.pub.fingerprint, "", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    as_file_and_as_der(data, size, {private_key_label}, check);
    return 0;
}
