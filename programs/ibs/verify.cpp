#include "programs/ibs/commands.h"

#include "library/profile/profile.h"
#include "programs/files/input.h"
#include "programs/ibs/common.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

const CommandLine verify_line = {
    "verify",
    "Checks that INPUT.sig is a good signature of each INPUT by the identity ID under\n"
    "the authority, for the namespace NS, and prints \"INPUT: Good signature from ID\"\n"
    "for each.\n",
    {
        {"--authority", 'a', "PREFIX.pub", "the authority's public key", Need::required},
        {"--fingerprint", 0, "HEX",
         "the authority's fingerprint as it was published,\n"
         "64 hexadecimal digits: another key is refused"},
        {"--id", 'i', "ID", "the identity that must have signed", Need::one_of, "identity"},
        {"--id-file", 0, "FILE", "the identity as FILE's bytes, less one line end", Need::one_of,
         "identity"},
        {"--namespace", 'n', "NS", "what the signatures must be for (default: file)"},
        {"--signature", 's', "SIG", "the signature of a single INPUT\n(- for standard input)"},
    },
    "An INPUT of - is standard input, and needs --signature.\n"
    "Exit status: 0 every signature good, 1 a bad signature, 2 anything else.\n",
    1,
    static_cast<std::size_t>(-1),
};

namespace {

constexpr int bad_signature = 1;

// The files are verified in batches of this many, which share one inversion; memory stays
// bounded whatever the number of files.
constexpr std::size_t batch_size = 128;

// --fingerprint's value in lowercase, as setup prints it, into hex; false when it is not 64
// hexadecimal digits.
bool read_fingerprint(const std::string &given, std::string &hex)
{
    hex.clear();
    for (const char c : given) {
        if (c >= 'A' && c <= 'F')
            hex += static_cast<char>(c - 'A' + 'a');
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            hex += c;
        else
            return false;
    }
    return hex.size() == 2 * fingerprint_bytes;
}

// A verifier pins the authority it trusts: a key with another fingerprint is refused.
bool pinned(const ibs_public *authority, const std::string &file, const std::string &pin)
{
    Fingerprint fingerprint{};
    ibs_public_fingerprint(authority, fingerprint.data());
    const std::string hex = to_hex(fingerprint.data(), fingerprint.size());
    if (pin.empty() || hex == pin)
        return true;
    report(file, "its fingerprint is " + hex + ", not " + pin + " as --fingerprint says");
    return false;
}

// One INPUT to verify: its signature file's text and its digest, or, where one of the two
// could not be read (or the signature file is not one), that file's name and why.
struct Check {
    std::string input;
    std::string sig_file;
    Bytes signature;
    FileDigest m{};
    std::string unreadable;
    ibs_status verdict = IBS_FAILURE;
    ibs_error error{};
};

void cannot_read(Check &check, const std::string &file, const std::string &why)
{
    check.unreadable = file;
    (void)refuse(check.error, IBS_FAILURE, why);
}

// Reads what verifying check's INPUT needs: its signature file, which must be a signature,
// and its digest.
void read_check(Check &check)
{
    for (const std::string *file : {&check.input, &check.sig_file}) {
        if (!valid_utf8(*file)) {
            cannot_read(check, *file, "the file's name is not valid UTF-8");
            return;
        }
    }
    if (read_small_file(check.sig_file, check.signature, check.error) != IBS_OK) {
        check.unreadable = check.sig_file;
        // A missing INPUT is the fault to name, not the .sig that it has none of.
        if (check.input != "-" && !file_exists(check.input)
            && hash_file(check.input, check.m, check.error) != IBS_OK)
            check.unreadable = check.input;
        return;
    }
    ibs_signature *read = nullptr;
    const ibs_status status =
        ibs_signature_read(file_data(check.signature), check.signature.size(), &read, &check.error);
    const SignaturePtr signature(read);
    if (status != IBS_OK) {
        check.unreadable = check.sig_file;
        name_other_kind(check.signature, IBS_KIND_SIGNATURE, check.sig_file, check.error);
    } else if (hash_file(check.input, check.m, check.error) != IBS_OK)
        check.unreadable = check.input;
}

// Verifies the batch's readable checks at once, then reports every check in its turn; the
// highest exit status.
int finish_batch(const ibs_public *authority, const std::string &id, const std::string &ns,
                 std::vector<Check> &batch)
{
    std::vector<Check *> readable;
    for (Check &check : batch)
        if (check.unreadable.empty())
            readable.push_back(&check);
    if (!readable.empty()) {
        const std::unique_ptr<std::uint8_t[][64]> digests(new std::uint8_t[readable.size()][64]);
        std::vector<const std::uint8_t *> files;
        std::vector<std::size_t> sizes;
        std::vector<ibs_status> verdicts(readable.size(), IBS_FAILURE);
        std::vector<ibs_error> errors(readable.size());
        for (std::size_t k = 0; k < readable.size(); ++k) {
            std::copy(readable[k]->m.begin(), readable[k]->m.end(), digests[k]);
            files.push_back(file_data(readable[k]->signature));
            sizes.push_back(readable[k]->signature.size());
        }
        (void)ibs_verify_digests(authority, id.data(), id.size(), ns.data(), ns.size(),
                                 readable.size(), digests.get(), files.data(), sizes.data(),
                                 verdicts.data(), errors.data());
        for (std::size_t k = 0; k < readable.size(); ++k) {
            readable[k]->verdict = verdicts[k];
            readable[k]->error = errors[k];
        }
    }
    int status = done;
    for (const Check &check : batch) {
        if (!check.unreadable.empty()) {
            report(check.unreadable, check.error);
            status = failed;
        } else if (check.verdict == IBS_OK) {
            if (!write_out(shown(check.input) + ": Good signature from " + id + "\n"))
                status = failed;
        } else if (check.verdict == IBS_BAD_SIGNATURE) {
            report(check.sig_file, "bad signature: " + std::string(check.error.reason));
            status = std::max(status, bad_signature);
        } else {
            report(check.sig_file, check.error);
            status = failed;
        }
    }
    batch.clear();
    return status;
}

}  // namespace

int run_verify(const Options &options)
{
    std::string pin;
    if (options.has("--fingerprint") && !read_fingerprint(options.value("--fingerprint"), pin)) {
        usage_error(verify_line, "--fingerprint takes 64 hexadecimal digits");
        return failed;
    }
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
    std::string why;
    if (!one_standard_input(options, {"--authority", "--id-file", "--signature"}, why)) {
        usage_error(verify_line, why);
        return failed;
    }
    const std::string authority_file = options.value("--authority");
    std::string id;
    std::string ns;
    if (!check_names(options, {"--authority", "--id-file", "--signature"})
        || !read_identity(options, id) || !read_namespace(options, ns))
        return failed;

    Bytes text;
    ibs_error error{};
    if (read_small_file(authority_file, text, error) != IBS_OK) {
        report(authority_file, error);
        return failed;
    }
    ibs_public *read = nullptr;
    const ibs_status read_status = ibs_public_read(file_data(text), text.size(), &read, &error);
    const PublicPtr authority(read);
    if (read_status != IBS_OK) {
        name_other_kind(text, IBS_KIND_PUBLIC, authority_file, error);
        report(authority_file, error);
        return failed;
    }
    if (!pinned(authority.get(), authority_file, pin))
        return failed;

    // The files are read in turn and verified in batches; each verdict and each file that
    // cannot be read is reported in the order of the inputs.
    int status = done;
    std::vector<Check> batch;
    for (const std::string &input : options.inputs) {
        batch.emplace_back();
        Check &check = batch.back();
        check.input = input;
        check.sig_file = options.value("--signature", input + ".sig");
        read_check(check);
        if (batch.size() == batch_size)
            status = std::max(status, finish_batch(authority.get(), id, ns, batch));
    }
    return std::max(status, finish_batch(authority.get(), id, ns, batch));
}
