#include "programs/ibs/commands.h"

#include "library/profile/profile.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/ibs/common.h"

#include <algorithm>
#include <string>
#include <vector>

const CommandLine sign_line = {
    "sign",
    "Signs each INPUT with the user key FILE into INPUT.sig.\n",
    {
        {"--key", 'k', "FILE", "the user key (- for standard input)", Need::required},
        {"--namespace", 'n', "NS", "what the signatures are for (default: file)"},
        {"--out", 'o', "SIG", "the signature of a single INPUT\n(- for standard output)"},
        {"--passphrase-file", 0, "FILE", "the user key's passphrase, if it is encrypted"},
        {"--force", 'f', nullptr, "replace existing signatures"},
    },
    "An INPUT of - is standard input, and needs --out.\n",
    1,
    static_cast<std::size_t>(-1),
};

namespace {

// The signature of the digest m by key in the namespace ns, as its file's text.
ibs_status signature_file(const ibs_user_key *key, const std::string &ns, const FileDigest &m,
                          Bytes &text, ibs_error &error)
{
    return written(text, [&](ibs_buffer *file) {
        return ibs_sign_digest(key, ns.data(), ns.size(), m.data(), file, &error);
    });
}

// Signs one INPUT into out with the loaded key.
int sign_one(const ibs_user_key *key, const std::string &ns, const std::string &input,
             const std::string &out, const InputFiles &inputs, bool force)
{
    if (!check_name(input) || !check_name(out)
        || !output_allowed(out, inputs, force, IBS_KIND_SIGNATURE))
        return failed;
    FileDigest m{};
    ibs_error error{};
    if (hash_file(input, m, error) != IBS_OK) {
        report(input, error);
        return failed;
    }
    Bytes text;
    if (signature_file(key, ns, m, text, error) != IBS_OK
        || put_file(out, text, Secrecy::public_file, force, error) != IBS_OK) {
        report(out, error);
        return failed;
    }
    return done;
}

}  // namespace

int run_sign(const Options &options)
{
    std::string why;
    if (!one_standard_input(options, {"--key", "--passphrase-file"}, why)) {
        usage_error(sign_line, why);
        return failed;
    }
    if (options.has("--out") && options.inputs.size() > 1) {
        usage_error(sign_line, "--out is for a single INPUT");
        return failed;
    }
    for (const std::string &input : options.inputs) {
        if (input == "-" && !options.has("--out")) {
            usage_error(sign_line,
                        "signing standard input needs --out SIG (- for standard output)");
            return failed;
        }
    }
    const std::string key_file = options.value("--key");
    std::string ns;
    ReadPassphrase passphrase;
    if (!check_names(options, {"--key", "--out", "--passphrase-file"})
        || !read_namespace(options, ns) || !prepare_passphrase(options, passphrase))
        return failed;

    ibs_user_key *read = nullptr;
    ibs_error error{};
    const ibs_status status =
        read_secret_file(ibs_user_key_read, key_file, passphrase, &read, error);
    const UserKeyPtr key(read);
    if (status != IBS_OK) {
        report(key_file, error);
        return failed;
    }

    std::vector<std::string> names = option_inputs(options, {"--key", "--passphrase-file"});
    names.insert(names.end(), options.inputs.begin(), options.inputs.end());
    const InputFiles inputs = identify_inputs(names);
    int exit_status = done;
    for (const std::string &input : options.inputs) {
        const std::string out = options.value("--out", input + ".sig");
        exit_status = std::max(exit_status,
                               sign_one(key.get(), ns, input, out, inputs, options.has("--force")));
    }
    return exit_status;
}
