#include "programs/ibs/commands.h"

#include "library/profile/profile.h"
#include "programs/files/input.h"
#include "programs/ibs/common.h"
#include "programs/ibs/many.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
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
        {"--recursive", 'r', nullptr,
         "verify each file beneath a folder INPUT,\nand report what is not signed"},
        {"--jobs", 'j', "N", "N threads (default: the cores to run on)"},
        {"--quiet", 'q', nullptr, "print errors alone"},
        {"--json", 0, nullptr, "print one JSON object a line for each INPUT"},
    },
    "An INPUT of - is standard input, and needs --signature.\n"
    "Exit status: 0 every signature good, 1 a bad signature, 2 anything else.\n",
    1,
    static_cast<std::size_t>(-1),
};

namespace {

constexpr int bad_signature = 1;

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
    std::uint64_t bytes = 0;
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
    // Read into room for the largest file: a batch ahead of the report keeps only its bytes.
    Bytes(check.signature.begin(), check.signature.end()).swap(check.signature);
    ibs_signature *read = nullptr;
    const ibs_status status =
        ibs_signature_read(file_data(check.signature), check.signature.size(), &read, &check.error);
    const SignaturePtr signature(read);
    if (status != IBS_OK) {
        check.unreadable = check.sig_file;
        name_other_kind(check.signature, IBS_KIND_SIGNATURE, check.sig_file, check.error);
    } else if (hash_file(check.input, check.m, check.error, &check.bytes) != IBS_OK)
        check.unreadable = check.input;
}

// What verifying any INPUT of the call takes.
struct Verifier {
    const ibs_public *authority;
    std::string id;
    std::string ns;
    const Options *options;
    Printer *printer;
};

// Verifies the batch's readable checks at once.
void verify_batch(const Verifier &verifier, std::vector<Check> &batch)
{
    std::vector<Check *> readable;
    for (Check &check : batch)
        if (check.unreadable.empty())
            readable.push_back(&check);
    if (readable.empty())
        return;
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
    (void)ibs_verify_digests(verifier.authority, verifier.id.data(), verifier.id.size(),
                             verifier.ns.data(), verifier.ns.size(), readable.size(), digests.get(),
                             files.data(), sizes.data(), verdicts.data(), errors.data());
    for (std::size_t k = 0; k < readable.size(); ++k) {
        readable[k]->verdict = verdicts[k];
        readable[k]->error = errors[k];
    }
}

// The item as its check left it.
void take_verdict(const Check &check, Item &item)
{
    if (!check.unreadable.empty()) {
        item.result = Result::error;
        item.failed_file = check.unreadable;
    } else if (check.verdict == IBS_OK) {
        item.result = Result::good;
        return;
    } else {
        item.result = check.verdict == IBS_BAD_SIGNATURE ? Result::bad : Result::error;
        item.failed_file = check.sig_file;
    }
    item.why = check.error.reason;
}

// Reads and verifies a chunk's items, in batches.
void verify_chunk(const Verifier &verifier, std::vector<Item> &items, std::size_t begin,
                  std::size_t end)
{
    try {
        std::vector<Check> batch;
        std::vector<std::size_t> of;
        for (std::size_t k = begin; k < end; ++k) {
            if (!items[k].to_do)
                continue;
            batch.emplace_back();
            of.push_back(k);
            Check &check = batch.back();
            check.input = items[k].name;
            check.sig_file = verifier.options->value("--signature", check.input + ".sig");
            read_check(check);
            verifier.printer->bytes += check.bytes;
            if (batch.size() == verify_batch_size) {
                verify_batch(verifier, batch);
                for (std::size_t j = 0; j < batch.size(); ++j)
                    take_verdict(batch[j], items[of[j]]);
                batch.clear();
                of.clear();
            }
        }
        if (!batch.empty()) {
            verify_batch(verifier, batch);
            for (std::size_t j = 0; j < batch.size(); ++j)
                take_verdict(batch[j], items[of[j]]);
        }
    } catch (const std::bad_alloc &) {
        for (std::size_t k = begin; k < end; ++k) {
            if (items[k].to_do && items[k].result == Result::error && items[k].why.empty()) {
                items[k].failed_file = items[k].name;
                items[k].why = "out of memory";
            }
        }
    }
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
    ManyOptions many;
    if (!read_many_options(options, many))
        return failed;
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

    std::vector<Item> items = gather_inputs(options.inputs, many.recursive, true, false);
    Printer printer;
    start_printer(printer, many, true, items.size());
    printer.identity = id;
    const Verifier verifier{authority.get(), id, ns, &options, &printer};
    int status = done;
    ChunkWork chunks;
    chunks.work = [&](std::size_t begin, std::size_t end) {
        verify_chunk(verifier, items, begin, end);
    };
    chunks.report = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const Item &item = items[k];
            if (!print_item(printer, item) || item.result == Result::error)
                status = failed;
            else if (item.result == Result::bad)
                status = std::max(status, bad_signature);
            items[k] = Item{};  // reported: its memory goes
        }
        tick_progress(printer);
    };
    chunks.tick = [&] { tick_progress(printer); };
    run_chunks(items.size(), verify_batch_size, many.jobs, chunks);
    finish_printing(printer);
    return status;
}
