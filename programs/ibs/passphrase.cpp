#include "programs/ibs/commands.h"

#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/secrecy.h"
#include "programs/ibs/common.h"

#include <string>

const CommandLine passphrase_line = {
    "passphrase",
    "Changes the passphrase of FILE, an authority's secret key or a user key, or\n"
    "encrypts or decrypts it, and puts the new file in FILE's place, with its mode.\n",
    {
        {option::passphrase_file, "--passphrase-file", 0, "FILE",
         "FILE's passphrase now, if it is encrypted"},
        {option::new_passphrase_file, "--new-passphrase-file", 0, "FILE",
         "encrypt it with FILE's first line"},
        {option::no_passphrase, "--no-passphrase", 0, "write it in the clear",
         option::new_passphrase_file},
    },
    "Passphrases not given in files are asked on the terminal, the new one twice.\n",
    1,
    1,
    "FILE",
};

namespace {

// Why KEY, which is not a secret file, has no passphrase to change; "" for a secret file.
const char *not_secret(ibs_kind kind)
{
    switch (kind) {
    case IBS_KIND_PUBLIC:
        return "is the authority's public key, which has no passphrase: give its secret key";
    case IBS_KIND_SIGNATURE:
        return "is a signature, which has no passphrase: give a secret key";
    case IBS_KIND_AUTHORITY:
    case IBS_KIND_USER_KEY:
    case IBS_KIND_ENCRYPTED:
    case IBS_KIND_UNKNOWN:
        break;
    }
    return "";
}

// KEY's secret, read with passphrase (nullptr: none) into authority or user, by its kind: an
// encrypted file is a user key's, or else an authority's, which only its decryption tells.
// The reader's status, and its reason in error: a user key's, when neither reads the file.
ibs_status open_secret(ibs_kind kind, const Bytes &text, const Bytes *passphrase,
                       AuthorityPtr &authority, UserKeyPtr &user, ibs_error &error)
{
    const auto read_authority = [&](ibs_error &told) {
        ibs_authority *read = nullptr;
        const ibs_status status = ibs_authority_read(
            file_data(text), text.size(), bytes_of(passphrase), size_of(passphrase), &read, &told);
        authority.reset(read);
        return status;
    };
    if (kind == IBS_KIND_AUTHORITY)
        return read_authority(error);
    ibs_user_key *read = nullptr;
    const ibs_status status = ibs_user_key_read(file_data(text), text.size(), bytes_of(passphrase),
                                                size_of(passphrase), &read, &error);
    user.reset(read);
    // A wrong passphrase is told by the first decryption: only a file that decrypted but is
    // no user key is read again.
    if (status != IBS_MALFORMED || kind != IBS_KIND_ENCRYPTED)
        return status;
    ibs_error as_authority{};
    return read_authority(as_authority) == IBS_OK ? IBS_OK : status;
}

// KEY's bytes and its kind, or the failure that says why it has no passphrase to change.
Failure read_secret_key(const std::string &key, Bytes &text, ibs_kind &kind)
{
    ibs_error error{};
    if (read_small_file(key, text, error, FileKinds::regular) != IBS_OK)
        return file_failure(key, error);
    kind = ibs_file_kind(file_data(text), text.size());
    if (*not_secret(kind) != '\0')
        return file_failure(key, not_secret(kind));
    if (kind == IBS_KIND_UNKNOWN) {
        ibs_kind unknown = IBS_KIND_UNKNOWN;
        (void)ibs_file_check(file_data(text), text.size(), &unknown, &error);
        return file_failure(key, error);
    }
    return {};
}

// Puts new_text in KEY's place. A failure once it has taken that place (its folder's sync)
// puts old_text back: a failed call leaves KEY as it was, opened by the old passphrase.
Failure replace_key(const std::string &key, const Bytes &new_text, const Bytes &old_text)
{
    ibs_error error{};
    if (replace_in_place(key, new_text, error) == IBS_OK)
        return {};
    Failure failure = file_failure(key, error);
    Bytes now;
    ibs_error unread{};
    if (read_small_file(key, now, unread, FileKinds::regular) == IBS_OK && now != old_text) {
        ibs_error restored{};
        if (replace_in_place(key, old_text, restored) != IBS_OK)
            add_failure(failure, file_failure(key, restored));
    }
    return failure;
}

}  // namespace

Failure run_passphrase(const Options &options)
{
    // Before any secret is read or made.
    ibs_error undumped{};
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    const std::string key = options.inputs.front();
    if (key == "-")
        return usage_failure(passphrase_line,
                             "changes a file in place: FILE is a file, not - (standard input)");
    std::string why;
    if (!one_standard_input(options, {option::passphrase_file, option::new_passphrase_file}, why))
        return usage_failure(passphrase_line, why);
    if (Failure failure = check_name(key))
        return failure;
    if (Failure failure =
            check_names(options, {option::passphrase_file, option::new_passphrase_file}))
        return failure;

    // A passphrase file that is KEY would be replaced with it: the new passphrase lost.
    bool replacing = false;
    if (Failure failure =
            output_placeable(key,
                             identify_inputs(option_inputs(
                                 options, {option::passphrase_file, option::new_passphrase_file})),
                             true, replacing))
        return failure;
    Bytes text;
    ibs_kind kind = IBS_KIND_UNKNOWN;
    if (Failure failure = read_secret_key(key, text, kind))
        return failure;
    NewPassphrase plan;
    ReadPassphrase old;
    if (Failure failure = plan_new_passphrase(options, key, plan))
        return failure;
    if (Failure failure = prepare_passphrase(options, old))
        return failure;
    // Asked once, for whichever of the two secret files it turns out to be.
    ibs_error error{};
    if (kind == IBS_KIND_ENCRYPTED && !old.from_file) {
        if (ask_file_passphrase(key, old.given, error) != IBS_OK)
            return file_failure(key, error);
        old.from_file = true;
    }
    const Bytes *passphrase = old.from_file ? &old.given : nullptr;

    AuthorityPtr authority;
    UserKeyPtr user;
    if (open_secret(kind, text, passphrase, authority, user, error) != IBS_OK)
        return file_failure(key, error);
    // Asked once the old passphrase has opened KEY, as extract asks it once the authority's
    // key is read.
    const Bytes *new_pass = nullptr;
    if (Failure failure = new_passphrase(plan, key, new_pass))
        return failure;
    Bytes new_text;
    if (written(new_text,
                [&](ibs_buffer *file) {
                    return authority ? ibs_authority_write(authority.get(), bytes_of(new_pass),
                                                           size_of(new_pass), file, &error)
                                     : ibs_user_key_write(user.get(), bytes_of(new_pass),
                                                          size_of(new_pass), file, &error);
                })
        != IBS_OK)
        return file_failure(key, error);
    return replace_key(key, new_text, text);
}
