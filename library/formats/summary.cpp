/*
 * Finds out which kind of file a text is and gathers what may be shown of it. The PEM label picks
 * the branch, and the branch runs that kind's own decoder on the whole text, so the two cannot
 * disagree on what is valid. PRIVATE KEY stands for two kinds, which describe_private_key tells
 * apart by the algorithm inside.
 */
#include "library/formats/summary.h"

#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/formats/pkcs8.h"
#include "library/formats/signature.h"

namespace {

// der is the body of text, already out of its armour. It is parsed here just to learn the
// algorithm; the decoder chosen then starts again from text.
bool describe_private_key(const Bytes &text, const Bytes &der, FileSummary &summary,
                          std::string &why)
{
    PrivateKeyInfoPtr info;
    if (!read_private_key_info(der, info, why))
        return false;
    // Points into info and is not to be freed; it is good only as long as info lives.
    const ASN1_OBJECT *algorithm = nullptr;
    (void)PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get());
    // A plain key asks for no passphrase: this one is never called.
    const PassphraseSource none = [](Bytes & /*passphrase*/, std::string & /*why*/) {
        return false;
    };
    if (is_user_key_algorithm(algorithm)) {
        UserKey user;
        if (!decode_user_key_file(text, none, user, why))
            return false;
        summary.kind = FileKind::user_key;
        summary.fingerprint = user.authority.fingerprint;
        summary.identity = user.identity;
    } else {
        // Whatever is not a user key goes to the authority decoder, so a foreign algorithm gets
        // that decoder's verdict and reason.
        AuthorityKey authority;
        if (!decode_authority_key_file(text, none, authority, why))
            return false;
        summary.kind = FileKind::authority_private_key;
        summary.fingerprint = authority.pub.fingerprint;
    }
    summary.has_fingerprint = true;
    return true;
}

}  // namespace

bool describe_file(const Bytes &text, FileSummary &summary, std::string &why)
{
    std::string label;
    Bytes der;
    // Collected here and moved to summary at the end, so a refusal halfway leaves the caller's
    // summary as it was.
    FileSummary described;
    if (!pem_decode(text, label, der, why))
        return false;
    if (label == "PUBLIC KEY") {
        AuthorityPublicKey authority;
        if (!decode_authority_public_file(text, authority, why))
            return false;
        described.kind = FileKind::authority_public_key;
        described.has_fingerprint = true;
        described.fingerprint = authority.fingerprint;
    } else if (label == private_key_label) {
        if (!describe_private_key(text, der, described, why))
            return false;
    } else if (label == encrypted_key_label) {
        // Needed for the check alone and freed with this block. has_fingerprint stays false, as
        // whose key it is lies inside the encryption.
        EncryptedKeyPtr encrypted;
        if (!read_encrypted_key(der, encrypted, why))
            return false;
        described.kind = FileKind::encrypted_private_key;
    } else if (label == "IBS SIGNATURE") {
        Signature signature;
        if (!decode_signature_file(text, signature, why))
            return false;
        described.kind = FileKind::signature;
        described.has_fingerprint = true;
        described.fingerprint = signature.authority;
        described.identity = signature.identity;
        described.ns = signature.ns;
    } else {
        why = other_label(label, "one of ibs's");
        return false;
    }
    summary = std::move(described);
    return true;
}
