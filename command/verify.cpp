#include "command/commands.h"

#include "command/common.h"
#include "core/owned.h"
#include "files/input.h"
#include "formats/keys.h"
#include "formats/signature.h"
#include "profile/operations.h"
#include "profile/profile.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

const CommandLine verify_line = {
    "verify",
    "Checks that INPUT.sig is a good signature of each INPUT by the identity ID under the\n"
    "authority, for the namespace NS, and prints \"INPUT: Good signature from ID\" for each.\n",
    {
        {"--authority", 0, "PREFIX.pub", "the authority's public key", Need::required},
        {"--id", 0, "ID", "the identity that must have signed", Need::one_of, "identity"},
        {"--id-file", 0, "FILE", "the identity as FILE's bytes, less one line end", Need::one_of,
         "identity"},
        {"--namespace", 0, "NS", "what the signatures must be for (default: file)"},
        {"--signature", 0, "SIG", "the signature of a single INPUT (- for standard input)"},
    },
    "An INPUT of - is standard input, and needs --signature.\n"
    "Exit status: 0 every signature good, 1 a bad signature, 2 anything else.\n",
    1,
    static_cast<std::size_t>(-1),
};

namespace {

constexpr int bad_signature = 1;

// What verifying one INPUT needs: its signature, read from sig_file, and its digest. False
// with the file to name and why, which the caller reports in its turn.
bool read_for_verify(const std::string &input, const std::string &sig_file,
                     PendingVerification &check, std::string &name, std::string &why)
{
    for (const std::string *file : {&input, &sig_file}) {
        if (!valid_utf8(*file)) {
            name = *file;
            why = "the file's name is not valid UTF-8";
            return false;
        }
    }
    Bytes text;
    if (!read_small_file(sig_file, text, why)
        || !decode_signature_file(text, check.signature, why)) {
        name = sig_file;
        return false;
    }
    if (!hash_file(input, check.m, why)) {
        name = input;
        return false;
    }
    return true;
}

// The inputs read and waiting to be verified together, in their order: each with the names
// of its input and its signature file.
struct VerifyBatch {
    std::vector<PendingVerification> checks;
    std::vector<std::pair<std::string, std::string>> files;
};

// Verifies the batch and reports each verdict in turn; the highest status.
int finish_batch(const AuthorityPublicKey &authority, const std::string &id, const BIGNUM *i,
                 const std::string &ns, VerifyBatch &batch)
{
    verify_digests(authority, id, i, ns, batch.checks);
    int status = done;
    for (std::size_t k = 0; k < batch.checks.size(); ++k) {
        const PendingVerification &check = batch.checks[k];
        const auto &[input, sig_file] = batch.files[k];
        if (check.verdict == Verdict::good) {
            if (!write_out(shown(input) + ": Good signature from " + id + "\n"))
                status = failed;
        } else if (check.verdict == Verdict::bad) {
            report(sig_file, "bad signature: " + check.why);
            status = std::max(status, bad_signature);
        } else {
            report(sig_file, check.why);
            status = failed;
        }
    }
    batch.checks.clear();
    batch.files.clear();
    return status;
}

}  // namespace

int run_verify(const Options &options)
{
    if (options.has("--signature") && options.inputs.size() > 1) {
        usage_error(verify_line, "--signature is for a single INPUT");
        return failed;
    }
    for (const std::string &input : options.inputs) {
        if (input == "-" && (!options.has("--signature") || options.value("--signature") == "-")) {
            usage_error(verify_line, "verifying standard input needs --signature SIG, a file");
            return failed;
        }
    }
    const std::string authority_file = options.value("--authority");
    std::string id;
    std::string ns;
    if (!check_names(options, {"--authority", "--id-file", "--signature"})
        || !read_identity(options, id) || !read_namespace(options, ns))
        return failed;

    Bytes text;
    AuthorityPublicKey authority;
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    std::string why = "out of memory";
    if (ctx == nullptr || i == nullptr || !read_small_file(authority_file, text, why)
        || !decode_authority_public_file(text, authority, why)
        || !identity_value(i.get(), authority, id, ctx.get(), why)) {
        report(authority_file, why);
        return failed;
    }

    // The files are read in turn, and verified in batches that share one inversion; a file
    // that cannot be read is reported after the verdicts on those before it.
    int status = done;
    VerifyBatch batch;
    for (const std::string &input : options.inputs) {
        const std::string sig_file = options.value("--signature", input + ".sig");
        PendingVerification check;
        std::string name;
        if (!read_for_verify(input, sig_file, check, name, why)) {
            // The verdicts on the files before it come first; this one fails the call anyway.
            (void)finish_batch(authority, id, i.get(), ns, batch);
            report(name, why);
            status = failed;
            continue;
        }
        batch.checks.push_back(std::move(check));
        batch.files.emplace_back(input, sig_file);
        if (batch.checks.size() == verify_batch_size)
            status = std::max(status, finish_batch(authority, id, i.get(), ns, batch));
    }
    return std::max(status, finish_batch(authority, id, i.get(), ns, batch));
}
