#include "programs/ibs/commands.h"

#include "core/text.h"
#include "programs/files/console.h"
#include "programs/files/input.h"
#include "programs/files/secrecy.h"
#include "programs/ibs/common.h"

#include <algorithm>
#include <cstddef>
#include <string>

// The largest size_t as max_inputs means that the count is wrong only when no file is given
// ("needs a FILE"), and the usage line ends in "FILE...".
const CommandLine show_line = {
    "show",
    "Says what a file of ibs holds: its kind, its authority's fingerprint, its\n"
    "identity and its namespace; never a secret value, and an encrypted key is not\n"
    "decrypted.\n"
    "Several FILEs are shown each in turn, as each alone would be.\n",
    {},
    nullptr,
    1,
    static_cast<std::size_t>(-1),
    "FILE",
};

namespace {

// What show prints of a file besides its kind, as the library reads it.
struct Summary {
    // Tells a fingerprint that was read from the zeros that the field starts with.
    bool has_fingerprint = false;
    Fingerprint fingerprint{};
    std::string identity;
    std::string ns;
};

// A text that the library hands out as (pointer, size), through getter.
template <class Object>
std::string text_of(const char *(*getter)(const Object *, std::size_t *), const Object *object)
{
    std::size_t size = 0;
    const char *text = getter(object, &size);
    // Copied, because summarise frees the object before show_one prints the text. A null text
    // becomes an empty string, whose line is then left out.
    return text == nullptr ? std::string() : std::string(text, size);
}

// Reads the file as its kind (an encrypted one no further than its kind) for its summary.
ibs_status summarise(const Bytes &text, ibs_kind kind, Summary &summary, ibs_error &error)
{
    ibs_status status = IBS_OK;
    // An encrypted file matches no branch here, so it keeps IBS_OK and an empty summary.
    if (kind == IBS_KIND_PUBLIC || kind == IBS_KIND_AUTHORITY) {
        ibs_authority *authority = nullptr;
        ibs_public *public_key = nullptr;
        status =
            kind == IBS_KIND_PUBLIC
                ? ibs_public_read(file_data(text), text.size(), &public_key, &error)
                : ibs_authority_read(file_data(text), text.size(), nullptr, 0, &authority, &error);
        const AuthorityPtr owned_authority(authority);
        // A secret key file has its public key derived first, so both kinds get their fingerprint
        // from the one call below.
        if (status == IBS_OK && kind == IBS_KIND_AUTHORITY)
            status = ibs_authority_public(authority, &public_key, &error);
        const PublicPtr owned_public(public_key);
        ibs_public_fingerprint(public_key, summary.fingerprint.data());
    } else if (kind == IBS_KIND_USER_KEY) {
        ibs_user_key *key = nullptr;
        status = ibs_user_key_read(file_data(text), text.size(), nullptr, 0, &key, &error);
        const UserKeyPtr owned_key(key);
        ibs_user_key_authority(key, summary.fingerprint.data());
        summary.identity = text_of(ibs_user_key_identity, key);
    } else if (kind == IBS_KIND_SIGNATURE) {
        ibs_signature *signature = nullptr;
        status = ibs_signature_read(file_data(text), text.size(), &signature, &error);
        const SignaturePtr owned_signature(signature);
        ibs_signature_authority(signature, summary.fingerprint.data());
        summary.identity = text_of(ibs_signature_identity, signature);
        summary.ns = text_of(ibs_signature_namespace, signature);
    }
    // Set on a failure too, but show_one prints a summary only when the status is IBS_OK.
    summary.has_fingerprint = kind != IBS_KIND_ENCRYPTED;
    return status;
}

const char *kind_name(ibs_kind kind)
{
    // With no default label, a compiler's switch warning can point here when ibs_kind gains a
    // value.
    switch (kind) {
    case IBS_KIND_PUBLIC:
        return "authority public key";
    case IBS_KIND_AUTHORITY:
        return "authority private key";
    case IBS_KIND_USER_KEY:
        return "user key";
    case IBS_KIND_ENCRYPTED:
        return "encrypted private key (an authority's or a user's)";
    case IBS_KIND_SIGNATURE:
    case IBS_KIND_UNKNOWN:
        break;
    }
    return "signature";
}

// Shows one file: its lines on standard output, or its failure.
Failure show_one(const std::string &file)
{
    if (Failure failure = check_name(file))
        return failure;
    Bytes text;
    ibs_kind kind = IBS_KIND_UNKNOWN;
    Summary summary;
    ibs_error error{};
    // A FILE, like sign's and verify's INPUTs, is a regular file (or standard input): show
    // over a folder that someone else filled must not wait on a FIFO in it.
    if (read_small_file(file, text, error, FileKinds::regular) != IBS_OK)
        return file_failure(file, error);
    if (ibs_file_check(file_data(text), text.size(), &kind, &error) != IBS_OK
        || summarise(text, kind, summary, error) != IBS_OK)
        return file_failure(file, error);
    std::string lines = shown_name(file) + ": " + kind_name(kind) + "\n";
    if (summary.has_fingerprint)
        lines +=
            "authority: " + to_hex(summary.fingerprint.data(), summary.fingerprint.size()) + "\n";
    if (!summary.identity.empty())
        lines += "identity: " + summary.identity + "\n";
    if (!summary.ns.empty())
        lines += "namespace: " + summary.ns + "\n";
    return write_out(lines);
}

}  // namespace

Failure run_show(const Options &options)
{
    // Before any file is read: a key in the clear is a secret.
    ibs_error undumped{};
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    // Each file's failure is said in its turn, between the others' lines.
    Exit worst = Exit::done;
    for (const std::string &file : options.inputs) {
        const Failure failure = show_one(file);
        print_failure(ibs_program, failure);
        worst = std::max(worst, failure.status);
    }
    return ending(worst);
}
