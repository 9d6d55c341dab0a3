/*
 * Declares the options of the extract command and runs it: an identity and the authority's secret
 * key, from a file or inside a PKCS#11 token, become a user key written to --out. run_extract
 * first settles what needs no key: clashing options, file names, the identity, the output and the
 * passphrase plans. It then takes one of two routes, token_user_key_file for a token or
 * read_secret_file and user_key_file for a key file. Both build the whole text of the user key in
 * memory, and put_file comes last, so a failure on the way never reaches the output step.
 */
#include "programs/ibs/commands.h"

#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/secrecy.h"
#include "programs/files/token.h"
#include "programs/ibs/common.h"

#include <string>
#include <vector>

// Rows marked Need::one_of with the same last word are alternatives. run_extract leans on that: it
// tests for --pkcs11 alone and otherwise takes --authority to be given.
const CommandLine extract_line = {
    "extract",
    "Makes the user key of the identity ID with the authority's secret key.\n",
    {
        {option::authority, "--authority", 'a', "PREFIX.key", "the authority's secret key",
         Need::one_of, "key"},
        {option::pkcs11, "--pkcs11", 0, "URI",
         "or the key in a PKCS#11 token, by its\nRFC 7512 URI (POSIX systems)", Need::one_of,
         "key"},
        {option::id, "--id", 'i', "ID", "the identity, such as 'alice@example.org 2027'",
         Need::one_of, "identity"},
        {option::id_file, "--id-file", 0, "FILE", "the identity as FILE's bytes, less one line end",
         Need::one_of, "identity"},
        {option::out, "--out", 'o', "FILE", "the user key to write", Need::required},
        {option::passphrase_file, "--passphrase-file", 0, "FILE",
         "the authority key's passphrase, if encrypted"},
        {option::new_passphrase_file, "--new-passphrase-file", 0, "FILE",
         "encrypt the user key with FILE's first line"},
        {option::no_passphrase, "--no-passphrase", 0, "write the user key in the clear",
         option::new_passphrase_file},
        {option::force, "--force", 'f', "replace FILE if it is a user key in the clear"},
    },
    "Passphrases not given in files are asked on the terminal.\n",
    0,
    0,
};

namespace {

// The user key of id, as its file's text, encrypted with passphrase or in the clear.
ibs_status user_key_file(const ibs_authority *authority, const std::string &id,
                         const Bytes *passphrase, Bytes &text, ibs_error &error)
{
    ibs_user_key *key = nullptr;
    ibs_status status = ibs_extract(authority, id.data(), id.size(), &key, &error);
    const UserKeyPtr owned_key(key);
    // Writing is skipped when the extraction failed, so error still holds the first reason when
    // the caller reports it.
    if (status == IBS_OK)
        status = written(text, [&](ibs_buffer *file) {
            return ibs_user_key_write(key, bytes_of(passphrase), size_of(passphrase), file, &error);
        });
    return status;
}

// The user key of id, as user_key_file makes it, by the key in the token that uri names: the
// token opened (its PIN read or asked) before the new passphrase is asked, as a key file is.
Failure token_user_key_file(const std::string &uri, const std::string &id, NewPassphrase &plan,
                            const std::string &out, Bytes &text)
{
    TokenKeyPtr token;
    ibs_public *read = nullptr;
    ibs_error error{};
    ibs_status status = token_open(uri, "", token, &read, error);
    // Taken into its owner before status is tested, so the early returns below release it too.
    const PublicPtr authority(read);
    if (status != IBS_OK)
        return failure_of(Exit::failed, "--pkcs11", error.reason);
    // Stays null until new_passphrase sets it; bytes_of and size_of take the pointer as it is, and
    // a key without a passphrase is written in the clear.
    const Bytes *passphrase = nullptr;
    if (Failure failure = new_passphrase(plan, out, passphrase))
        return failure;
    ibs_user_key *made = nullptr;
    // Needs both halves: the open token, which does the secret-key work, and the public key that
    // token_open read from it.
    status = token_extract(*token, authority.get(), id, &made, error);
    const UserKeyPtr key(made);
    if (status != IBS_OK)
        return failure_of(Exit::failed, "--pkcs11", error.reason);
    // From here a failure is reported against out; those of the token, above, are reported against
    // --pkcs11.
    if (written(text,
                [&](ibs_buffer *file) {
                    return ibs_user_key_write(key.get(), bytes_of(passphrase), size_of(passphrase),
                                              file, &error);
                })
        != IBS_OK)
        return file_failure(out, error);
    return {};
}

}  // namespace

Failure run_extract(const Options &options)
{
    // Before any secret is read or made.
    ibs_error undumped{};
    // A failure ends the command: no passphrase, PIN or key file is read by a process that could
    // not be kept out of core dumps.
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    // The options whose values are file names, for check_names. --id and --pkcs11 are absent
    // because an identity and a URI are not.
    const std::vector<Valued> file_options = {option::authority, option::id_file, option::out,
                                              option::passphrase_file, option::new_passphrase_file};
    const std::string authority_file = options.value(option::authority);
    const std::string out = options.value(option::out);
    if (out == "-")
        return usage_failure(extract_line,
                             "writes the user key to a file: --out takes a FILE, not -");
    // The row of --passphrase-file ties it to neither kind of key, so this pairing has to be
    // caught here.
    if (options.has(option::pkcs11) && options.has(option::passphrase_file))
        return usage_failure(extract_line,
                             "--passphrase-file is for --authority's file: a "
                             "token's PIN comes from its URI's pin-source or is asked");
    std::string why;
    // Standard input can be read once: with --authority - and --id-file - together, the second
    // reader would find nothing left. --out needs no place in the list, since - was refused for it
    // above.
    if (!one_standard_input(options,
                            {option::authority, option::id_file, option::passphrase_file,
                             option::new_passphrase_file},
                            why))
        return usage_failure(extract_line, why);
    std::string id;
    ReadPassphrase passphrase;
    NewPassphrase plan;
    if (Failure failure = check_names(options, file_options))
        return failure;
    if (Failure failure = read_identity(options, id))
        return failure;
    // Judged before any passphrase is planned or asked, so that a refused output does not cost the
    // user the typing. The inputs are passed along so that out can be compared with the files this
    // run reads.
    if (Failure failure =
            output_allowed(out,
                           identify_inputs(option_inputs(
                               options, {option::authority, option::id_file,
                                         option::passphrase_file, option::new_passphrase_file})),
                           options.has(option::force), IBS_KIND_USER_KEY))
        return failure;
    if (Failure failure = plan_new_passphrase(options, out, plan))
        return failure;
    if (Failure failure = prepare_passphrase(options, passphrase))
        return failure;
    // The token route is complete in itself and returns; authority_file and passphrase serve only
    // the key-file route below.
    if (options.has(option::pkcs11)) {
        Bytes user_text;
        ibs_error error{};
        if (Failure failure =
                token_user_key_file(options.value(option::pkcs11), id, plan, out, user_text))
            return failure;
        if (put_file(out, user_text, Secrecy::secret_file, options.has(option::force), error)
            != IBS_OK)
            return file_failure(out, error);
        return {};
    }

    ibs_authority *read = nullptr;
    ibs_error error{};
    const ibs_status status =
        read_secret_file(ibs_authority_read, authority_file, passphrase, &read, error);
    const AuthorityPtr authority(read);
    if (status != IBS_OK)
        return file_failure(authority_file, error);
    const Bytes *new_pass = nullptr;
    Bytes user_text;
    // Asked only once the authority's key has opened, so a wrong passphrase for that key fails
    // before the user is made to choose a new one.
    if (Failure failure = new_passphrase(plan, out, new_pass))
        return failure;
    // The || keeps the order: put_file runs only when the text is complete. Both steps share
    // error, so it holds the reason of whichever failed, and either is reported against out.
    if (user_key_file(authority.get(), id, new_pass, user_text, error) != IBS_OK
        || put_file(out, user_text, Secrecy::secret_file, options.has(option::force), error)
               != IBS_OK)
        return file_failure(out, error);
    return {};
}
