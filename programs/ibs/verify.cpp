#include "programs/ibs/commands.h"

#include "core/text.h"
#include "programs/files/folder.h"
#include "programs/files/input.h"
#include "programs/ibs/common.h"
#include "programs/ibs/many.h"
#include "programs/ibs/release.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

const CommandLine verify_line = {
    "verify",
    "Checks that INPUT.sig is a good signature of each INPUT by the identity ID under\n"
    "the authority, for the namespace NS, and prints \"INPUT: Good signature from ID\"\n"
    "for each.\n",
    spliced(
        {
            {option::authority, "--authority", 'a', "PREFIX.pub", "the authority's public key",
             Need::required},
            {option::fingerprint, "--fingerprint", 0, "HEX",
             "the authority's fingerprint as it was published,\n"
             "64 hexadecimal digits: another key is refused"},
            {option::id, "--id", 'i', "ID", "the identity that must have signed", Need::one_of,
             "identity"},
            {option::id_file, "--id-file", 0, "FILE",
             "the identity as FILE's bytes, less one line end", Need::one_of, "identity"},
            {option::ns, "--namespace", 'n', "NS",
             "what the signatures must be for (default: file)"},
            {option::signature, "--signature", 's', "SIG",
             "the signature of a single INPUT\n(- for standard input)"},
            {option::manifest, "--manifest", 0, "MANIFEST",
             "verify the release in MANIFEST's folder:\n"
             "MANIFEST.sig over MANIFEST, each file listed,\n"
             "and that nothing else is there"},
        },
        many_rows("verify each file beneath a folder INPUT,\nand report what is not signed")),
    "An INPUT of - is standard input, and needs --signature.\n"
    "With --manifest there is no INPUT, and the namespace is release unless -n says.\n"
    "Exit status: 0 every signature good, 1 a bad signature, 2 anything else.\n",
    1,
    static_cast<std::size_t>(-1),
    "INPUT",
    "ibs",
    Grammar::ibs,
    option::manifest.id,
};

namespace {

// A verifier pins the authority it trusts: a key with another fingerprint is refused.
Failure pinned(const ibs_public *authority, const std::string &file, const std::string &pin)
{
    Fingerprint fingerprint{};
    ibs_public_fingerprint(authority, fingerprint.data());
    const std::string hex = to_hex(fingerprint.data(), fingerprint.size());
    if (pin.empty() || hex == pin)
        return {};
    return file_failure(file,
                        "its fingerprint is " + hex + ", not " + pin + " as --fingerprint says");
}

// One INPUT to verify: its signature file's text and its digest, or, where one of the two
// could not be read (or the signature file is not one), the failure that names it.
struct Check {
    std::string input;
    std::string sig_file;
    const WalkEntry *walked = nullptr;  // what the walk found, to open relative to its folder
    bool implied = true;                // sig_file is INPUT.sig, not --signature's
    Bytes signature;
    FileDigest m{};
    Failure unreadable;
    bool missing = false;  // the INPUT or its .sig is not there
    // A readable one's, until the library gives its own: unverified is not good.
    ibs_status verdict = IBS_FAILURE;
    ibs_error error{};
};

// The signature file: --signature's (which may be a pipe), or the .sig that the INPUT's
// name implies, a regular file, beside a walked INPUT in the folder that the walk holds.
ibs_status read_signature_file(Check &check, ibs_error &error)
{
    if (check.walked == nullptr)
        return read_small_file(check.sig_file, check.signature, error,
                               check.implied ? FileKinds::regular : FileKinds::any);
    ScopedFd file;
    const ibs_status opened =
        open_walked(*check.walked, walked_name(*check.walked) + ".sig", file, error);
    return opened != IBS_OK ? opened : read_small_open(file.get(), check.signature, error);
}

ibs_status hash_input(Check &check, ibs_error &error, std::atomic<std::uint64_t> &hashed)
{
    if (check.walked == nullptr)
        return hash_file(check.input, check.m, error, &hashed);
    ScopedFd file;
    const ibs_status opened = open_walked(*check.walked, walked_name(*check.walked), file, error);
    return opened != IBS_OK ? opened : hash_open(file.get(), check.m, error, &hashed);
}

// Reads what verifying check's INPUT needs: its signature file, which must be a signature,
// and its digest, its bytes counted in hashed as they go; or the failure of the file that
// could not be read.
Failure read_check(Check &check, std::atomic<std::uint64_t> &hashed)
{
    for (const std::string *file : {&check.input, &check.sig_file})
        if (Failure bad = check_name(*file))
            return bad;
    ibs_error error{};
    if (read_signature_file(check, error) != IBS_OK) {
        // A missing INPUT is the fault to name, not the .sig that it has none of.
        if (check.input != "-" && !file_exists(check.input)
            && hash_file(check.input, check.m, error) != IBS_OK) {
            check.missing = true;
            return file_failure(check.input, error);
        }
        check.missing = check.sig_file != "-" && !file_exists(check.sig_file);
        return file_failure(check.sig_file, error);
    }
    // Read into room for the largest file: a batch ahead of the report keeps only its bytes.
    Bytes(check.signature.begin(), check.signature.end()).swap(check.signature);
    ibs_signature *read = nullptr;
    const ibs_status status =
        ibs_signature_read(file_data(check.signature), check.signature.size(), &read, &error);
    const SignaturePtr signature(read);
    if (status != IBS_OK) {
        name_other_kind(check.signature, IBS_KIND_SIGNATURE, check.sig_file, error);
        return file_failure(check.sig_file, error);
    }
    if (hash_input(check, error, hashed) != IBS_OK)
        return file_failure(check.input, error);
    return {};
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
        if (!check.unreadable)
            readable.push_back(&check);
    if (readable.empty())
        return;
    const std::unique_ptr<std::uint8_t[][IBS_DIGEST_BYTES]> digests(
        new std::uint8_t[readable.size()][IBS_DIGEST_BYTES]);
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
void take_verdict(Check &check, Item &item)
{
    if (check.unreadable) {
        item.result = check.missing ? Result::missing : Result::error;
        item.failure = std::move(check.unreadable);
    } else if (check.verdict == IBS_OK) {
        item.result = Result::good;
    } else {
        const bool bad = check.verdict == IBS_BAD_SIGNATURE;
        item.result = bad ? Result::bad : Result::error;
        item.failure =
            file_failure(check.sig_file, check.error.reason, bad ? Exit::bad : Exit::failed);
    }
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
            check.sig_file = verifier.options->value(option::signature, check.input + ".sig");
            check.implied = !verifier.options->has(option::signature);
            check.walked = items[k].walked.get();
            check.unreadable = read_check(check, verifier.printer->bytes);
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
            if (items[k].to_do && items[k].result == Result::error && !items[k].failure)
                items[k].failure = file_failure(items[k].name, "out of memory");
        }
    }
}

}  // namespace

Failure run_verify(const Options &options)
{
    std::string pin;
    if (options.has(option::fingerprint)
        && !read_fingerprint(options.value(option::fingerprint), pin))
        return usage_failure(verify_line, "--fingerprint takes 64 hexadecimal digits");
    if (options.has(option::signature) && options.inputs.size() > 1)
        return usage_failure(verify_line, "--signature is for a single INPUT");
    for (const std::string &input : options.inputs)
        if (input == "-"
            && (!options.has(option::signature) || options.value(option::signature) == "-"))
            return usage_failure(verify_line,
                                 "verifying standard input needs --signature SIG, a file");
    std::string why;
    if (!one_standard_input(options, {option::authority, option::id_file, option::signature}, why))
        return usage_failure(verify_line, why);
    ManyOptions many;
    if (Failure failure = read_many_options(options, many))
        return failure;
    if (Failure failure = release_usage(options, many))
        return failure;
    const bool release = options.has(option::manifest);
    const std::string authority_file = options.value(option::authority);
    std::string id;
    std::string ns;
    if (Failure failure = check_names(
            options, {option::authority, option::id_file, option::signature, option::manifest}))
        return failure;
    if (Failure failure = read_identity(options, id))
        return failure;
    if (Failure failure = read_namespace(options, ns, release ? "release" : IBS_DEFAULT_NAMESPACE))
        return failure;

    PublicPtr authority;
    if (Failure failure = read_public_file(authority_file, authority))
        return failure;
    if (Failure failure = pinned(authority.get(), authority_file, pin))
        return failure;
    if (release)
        return verify_release(options, many, authority.get(), id, ns);

    std::vector<Item> items = gather_inputs(options.inputs, many.recursive, true, false, false);
    Printer printer;
    start_printer(printer, many, true, items.size());
    printer.identity = id;
    const Verifier verifier{authority.get(), id, ns, &options, &printer};
    Exit worst = Exit::done;
    ChunkWork chunks;
    chunks.work = [&](std::size_t begin, std::size_t end) {
        verify_chunk(verifier, items, begin, end);
    };
    chunks.report = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            worst = std::max(worst, print_item(printer, items[k]));
            items[k] = Item{};  // reported: its memory goes
        }
        tick_progress(printer);
    };
    if (printer.show_progress)
        chunks.tick = [&] { tick_progress(printer); };
    run_chunks(items.size(), verify_batch_size, many.jobs, chunks);
    finish_printing(printer);
    // Each file's verdict and failure went out with it.
    return ending(worst);
}
