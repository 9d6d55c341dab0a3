/*
 * Signs a list of inputs with one user key. run_sign settles usage errors, names, namespace and
 * passphrase source before it reads the key, then decodes and checks the key once and passes it to
 * sign_one for each input. An input that fails is reported and the rest are still signed, so
 * signatures already written stay in place when the command fails.
 */
#include "command/commands.h"

#include "command/common.h"
#include "files/input.h"
#include "files/output.h"
#include "formats/keys.h"
#include "formats/signature.h"
#include "profile/operations.h"

#include <algorithm>
#include <string>
#include <vector>

const CommandLine sign_line = {
    "sign",
    "Signs each INPUT with the user key FILE into INPUT.sig.\n",
    {
        {"--key", 0, "FILE", "the user key", Need::required},
        {"--namespace", 0, "NS", "what the signatures are for (default: file)"},
        {"--out", 0, "SIG", "the signature of a single INPUT (- for standard output)"},
        {"--passphrase-file", 0, "FILE", "the user key's passphrase, if it is encrypted"},
        {"--force", 0, nullptr, "replace existing signatures"},
    },
    "An INPUT of - is standard input, and needs --out.\n",
    1,
    static_cast<std::size_t>(-1),
};

namespace {

// Signs one INPUT into out with the loaded key.
int sign_one(const UserKey &user, const std::string &ns, const std::string &input,
             const std::string &out, const InputFiles &inputs, bool force)
{
    // Comes before hashing, so a refused output costs no reading of the input.
    if (!check_name(input) || !check_name(out) || !output_allowed(out, inputs, force))
        return failed;
    FileDigest m{};
    std::string why;
    if (!hash_file(input, m, why)) {
        report(input, why);
        return failed;
    }
    Signature signature;
    Bytes text;
    // The steps stop at the first failure, so nothing is put in out unless signing and encoding
    // both succeeded.
    if (!sign_digest(user, ns, m, signature, why) || !encode_signature_file(signature, text, why)
        || !put_file(out, text, Secrecy::public_file, force, why)) {
        report(out, why);
        return failed;
    }
    return done;
}

}  // namespace

int run_sign(const Options &options)
{
    if (options.has("--out") && options.inputs.size() > 1) {
        usage_error(sign_line, "--out is for a single INPUT");
        return failed;
    }
    for (const std::string &input : options.inputs) {
        // The default output name would be "-.sig" here, so the user has to choose one.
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

    Bytes text;
    UserKey user;
    std::string why;
    if (!read_small_file(key_file, text, why)
        || !decode_user_key_file(text, passphrase_for(key_file, passphrase), user, why)
        || !check_user_key(user, why)) {
        report(key_file, why);
        return failed;
    }

    // Each output is checked against the key file, the passphrase file and all the inputs, not
    // just its own: when a and a.sig are both inputs, the output for a is itself an input. The
    // list is made before the first signature is written.
    std::vector<std::string> names = option_inputs(options, {"--key", "--passphrase-file"});
    names.insert(names.end(), options.inputs.begin(), options.inputs.end());
    const InputFiles inputs = identify_inputs(names);
    int status = done;
    for (const std::string &input : options.inputs) {
        // "a.txt" goes to "a.txt.sig"; --out replaces that name, and was refused above for several
        // inputs, which would share it.
        const std::string out = options.value("--out", input + ".sig");
        status = std::max(status, sign_one(user, ns, input, out, inputs, options.has("--force")));
    }
    return status;
}
