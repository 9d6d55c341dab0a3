/*
 * Tells what kind of file a PEM text is and collects what may be shown of it. The armour is opened
 * once for its label and DER, the label picks a branch, and that branch runs the decoder of its
 * kind on the whole text, or on the DER alone for an encrypted key. Results gather in a local
 * summary that replaces the caller's only on success, so a refused file leaves the caller's
 * summary as it was.
 */
#include "library/formats/summary.h"

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/formats/pkcs8.h"
#include "library/formats/signature.h"

namespace {

// User keys and authority keys share one PEM label, so the algorithm identifier inside the DER
// decides between them. The decoder chosen then reads the text again from the armour inwards and
// applies its own checks.
Status describe_private_key(const Bytes &text, const Bytes &der, FileSummary &summary)
{
    PrivateKeyInfoPtr info;
    if (Status status = read_private_key_info(der, info); !status.ok())
        return status;
    // Borrowed from info, so it is valid only while info lives.
    const ASN1_OBJECT *algorithm = nullptr;
    (void)PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get());
    // A plain key asks for no passphrase: this one is never called.
    const PassphraseSource none = [](Bytes & /*passphrase*/) {
        return Status{IBS_PASSPHRASE_NEEDED, "no passphrase is asked here"};
    };
    // Whatever is not a user key goes to the authority decoder, whose refusal is then the answer
    // for an algorithm it does not accept.
    if (is_user_key_algorithm(algorithm)) {
        UserKey user;
        if (Status status = decode_user_key_file(text, none, user); !status.ok())
            return status;
        summary.kind = FileKind::user_key;
        summary.fingerprint = user.authority.fingerprint;
        summary.identity = user.identity;
    } else {
        // The decoded key stays local; only the fingerprint of its public half is copied out. The
        // identity stays empty, since an authority key has none.
        AuthorityKey authority;
        if (Status status = decode_authority_key_file(text, none, authority); !status.ok())
            return status;
        summary.kind = FileKind::authority_private_key;
        summary.fingerprint = authority.pub.fingerprint;
    }
    summary.has_fingerprint = true;
    return {};
}

// What the file of each label holds, read by its own reader.
Status describe_block(const Bytes &text, const std::string &label, const Bytes &der,
                      FileSummary &described)
{
    if (label == "PUBLIC KEY") {
        AuthorityPublicKey authority;
        if (Status status = decode_authority_public_file(text, authority); !status.ok())
            return status;
        described.kind = FileKind::authority_public_key;
        described.has_fingerprint = true;
        described.fingerprint = authority.fingerprint;
        return {};
    }
    if (label == private_key_label)
        return describe_private_key(text, der, described);
    // Only the container is read. Whose key it is lies under the encryption, so has_fingerprint
    // keeps its false and the identity stays empty.
    if (label == encrypted_key_label) {
        EncryptedKeyPtr encrypted;
        if (Status status = read_encrypted_key(der, encrypted); !status.ok())
            return status;
        described.kind = FileKind::encrypted_private_key;
        return {};
    }
    if (label == "IBS SIGNATURE") {
        Signature signature;
        if (Status status = decode_signature_file(text, signature); !status.ok())
            return status;
        described.kind = FileKind::signature;
        described.has_fingerprint = true;
        // A signature carries the fingerprint itself in its authority field, where the key files
        // carry a key that has one.
        described.fingerprint = signature.authority;
        described.identity = signature.identity;
        described.ns = signature.ns;
        return {};
    }
    // Reached by well-formed PEM whose label matches none of the branches above.
    return {IBS_MALFORMED, other_label(label, "one of ibs's")};
}

}  // namespace

Status describe_file(const Bytes &text, FileSummary &summary)
{
    std::string label;
    Bytes der;
    FileSummary described;
    if (Status status = pem_decode(text, label, der); !status.ok())
        return status;
    if (Status status = describe_block(text, label, der, described); !status.ok())
        return status;
    summary = std::move(described);
    return {};
}
