// What show tells of a file: every file that describe_file takes, the reader of its kind
// takes too, and reads as the same key or signature; an encrypted key's container is good.

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/formats/pkcs8.h"
#include "library/formats/signature.h"
#include "library/formats/summary.h"

#include "fuzz/promise.h"

namespace {

// Whether the reader of the file's kind takes it as show described it.
bool read_as_described(const Bytes &text, const FileSummary &summary)
{
    RefusingPassphrase passphrase;
    switch (summary.kind) {
    case FileKind::authority_public_key: {
        AuthorityPublicKey key;
        return decode_authority_public_file(text, key).ok()
               && key.fingerprint == summary.fingerprint;
    }
    case FileKind::authority_private_key: {
        AuthorityKey key;
        return decode_authority_key_file(text, passphrase.source(), key).ok()
               && key.pub.fingerprint == summary.fingerprint;
    }
    case FileKind::user_key: {
        UserKey key;
        return decode_user_key_file(text, passphrase.source(), key).ok()
               && key.authority.fingerprint == summary.fingerprint
               && key.identity == summary.identity;
    }
    case FileKind::encrypted_private_key: {
        std::string label;
        Bytes der;
        EncryptedKeyPtr encrypted;
        return pem_decode(text, label, der).ok() && read_encrypted_key(der, encrypted).ok();
    }
    case FileKind::signature:
        break;
    }
    Signature signature;
    return decode_signature_file(text, signature).ok() && signature.authority == summary.fingerprint
           && signature.identity == summary.identity && signature.ns == summary.ns;
}

void check(const Bytes &text)
{
    FileSummary summary;
    if (const Status described = describe_file(text, summary); !described.ok()) {
        require_reason(described);
        return;
    }
    require(summary.has_fingerprint == (summary.kind != FileKind::encrypted_private_key),
            "show tells the authority of every file but an encrypted key");
    require(read_as_described(text, summary), "the reader of its kind takes what show describes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    as_file_and_as_der(
        data, size, {"PUBLIC KEY", private_key_label, encrypted_key_label, "IBS SIGNATURE"}, check);
    return 0;
}
