#include "programs/ibs/commands.h"

#include "core/text.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/secrecy.h"
#include "programs/ibs/common.h"

#include <string>
#include <utility>
#include <vector>

const CommandLine setup_line = {
    "setup",
    "Makes a new authority: its secret key PREFIX.key and its public key PREFIX.pub\n"
    "(PREFIX: authority), and prints its fingerprint. Refuses if either file exists.\n",
    {
        {option::out, "--out", 'o', "PREFIX", "the files' names less .key and .pub"},
        {option::new_passphrase_file, "--new-passphrase-file", 0, "FILE",
         "encrypt PREFIX.key with FILE's first line"},
        {option::no_passphrase, "--no-passphrase", 0, "write PREFIX.key in the clear",
         option::new_passphrase_file},
    },
    "Otherwise the passphrase is asked twice on the terminal.\n",
    0,
    0,
};

namespace {

// A new authority's two files, its secret key encrypted with passphrase (or in the clear),
// and its fingerprint.
ibs_status make_authority(const Bytes *passphrase, Bytes &key_text, Bytes &pub_text,
                          Fingerprint &fingerprint, ibs_error &error)
{
    ibs_authority *authority = nullptr;
    ibs_status status = ibs_setup(&authority, &error);
    // Owned before status is looked at, so the early return below needs no cleanup.
    const AuthorityPtr owned_authority(authority);
    ibs_public *public_key = nullptr;
    // Each step runs only while status is IBS_OK, so the first failure reaches the return with its
    // own error.
    if (status == IBS_OK)
        status = written(key_text, [&](ibs_buffer *file) {
            return ibs_authority_write(authority, bytes_of(passphrase), size_of(passphrase), file,
                                       &error);
        });
    if (status == IBS_OK)
        status = ibs_authority_public(authority, &public_key, &error);
    const PublicPtr owned_public(public_key);
    if (status == IBS_OK)
        status = written(
            pub_text, [&](ibs_buffer *file) { return ibs_public_write(public_key, file, &error); });
    if (status != IBS_OK)
        return status;
    ibs_public_fingerprint(public_key, fingerprint.data());
    return IBS_OK;
}

// A setup that failed after writing some of the authority's files takes them back, so that
// it leaves nothing that a new one would refuse to replace: failure, then each file that
// could not be removed.
Failure taken_back(Failure failure, const std::vector<std::string> &files)
{
    for (const std::string &file : files) {
        ibs_error error{};
        if (remove_file(file, error) != IBS_OK)
            add_failure(failure, file_failure(file, error));
    }
    return failure;
}

}  // namespace

Failure run_setup(const Options &options)
{
    // Before any secret is read or made.
    ibs_error undumped{};
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    const std::string prefix = options.value(option::out, "authority");
    if (Failure failure = check_names(options, {option::out, option::new_passphrase_file}))
        return failure;
    if (prefix == "-")
        return usage_failure(setup_line, "writes two files: --out takes a PREFIX, not -");
    const std::string key_file = prefix + ".key";
    const std::string pub_file = prefix + ".pub";
    for (const std::string &file : {key_file, pub_file})
        if (file_exists(file))
            return file_failure(file, "already exists: setup never replaces an authority's files");
    NewPassphrase plan;
    const Bytes *passphrase = nullptr;
    if (Failure failure = plan_new_passphrase(options, key_file, plan))
        return failure;
    if (Failure failure = new_passphrase(plan, key_file, passphrase))
        return failure;

    Bytes key_text;
    Bytes pub_text;
    Fingerprint fingerprint{};
    ibs_error error{};
    if (make_authority(passphrase, key_text, pub_text, fingerprint, error) != IBS_OK
        || put_file(key_file, key_text, Secrecy::secret_file, false, error) != IBS_OK)
        return file_failure(key_file, error);
    if (put_file(pub_file, pub_text, Secrecy::public_file, false, error) != IBS_OK)
        return taken_back(file_failure(pub_file, error), {key_file});
    // The fingerprint is the third output: without it the authority's files are taken back
    // too.
    if (Failure failure = write_out(to_hex(fingerprint.data(), fingerprint.size()) + "\n"))
        return taken_back(std::move(failure), {pub_file, key_file});
    return {};
}
