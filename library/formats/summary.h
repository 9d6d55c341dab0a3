#ifndef IBS_FORMATS_SUMMARY_H
#define IBS_FORMATS_SUMMARY_H

// What a file of ibs holds, for ibs show: never a secret value, and no passphrase asked.

#include "core/bytes.h"
#include "library/profile/profile.h"

#include <string>

enum class FileKind {
    authority_public_key,
    authority_private_key,
    user_key,
    encrypted_private_key,  // an authority's or a user's: only its passphrase tells
    signature,
};

struct FileSummary {
    FileKind kind = FileKind::signature;
    bool has_fingerprint = false;  // not for an encrypted key
    Fingerprint fingerprint{};
    std::string identity;  // user keys and signatures, checked by the identity rules
    std::string ns;        // signatures
};

// Reads text as strictly as the decoders do (an encrypted key only as far as its
// container) and fills summary, or refuses it (IBS_MALFORMED).
Status describe_file(const Bytes &text, FileSummary &summary);

#endif
