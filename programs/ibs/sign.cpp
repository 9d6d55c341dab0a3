#include "programs/ibs/commands.h"

#include "core/text.h"
#include "programs/files/agent.h"
#include "programs/files/console.h"
#include "programs/files/folder.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/secrecy.h"
#include "programs/ibs/common.h"
#include "programs/ibs/many.h"
#include "programs/ibs/release.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

const CommandLine sign_line = {
    "sign",
    "Signs each INPUT with the user key FILE into INPUT.sig.\n",
    spliced(
        {
            {option::key, "--key", 'k', "FILE", "the user key (- for standard input)",
             Need::required},
            {option::ns, "--namespace", 'n', "NS", "what the signatures are for (default: file)"},
            {option::out, "--out", 'o', "SIG",
             "the signature of a single INPUT\n(- for standard output)"},
            {option::passphrase_file, "--passphrase-file", 0, "FILE",
             "the user key's passphrase, if it is encrypted"},
            {option::force, "--force", 'f', "replace existing signatures"},
            {option::manifest, "--manifest", 0, "MANIFEST",
             "sign the whole release in MANIFEST's folder:\n"
             "every file beneath it and its SHA-512 listed in\n"
             "MANIFEST, signed once into MANIFEST.sig"},
            {option::skip_links, "--skip-links", 0,
             "with -r or --manifest, pass over symbolic links"},
        },
        many_rows("sign each file beneath a folder INPUT\nthat has no .sig yet")),
    "An INPUT of - is standard input, and needs --out.\n"
    "With -r, links are not followed and .NAME.XXXXXX temporary files are left alone.\n"
    "With --manifest there is no INPUT, and the namespace is release unless -n says.\n",
    1,
    static_cast<std::size_t>(-1),
    "INPUT",
    "ibs",
    Grammar::ibs,
    option::manifest.id,
};

namespace {

// Files are signed in chunks of this many, and each chunk's outputs share one sync of
// each folder that they are in.
constexpr std::size_t sign_chunk = 16;

// What signing any INPUT of the call takes.
struct Signer {
    const ibs_user_key *key;       // read from its file, or
    const AgentSigning *agent;     // held by the agent (or neither: no file to sign was there)
    const ibs_public *own_public;  // the key's authority, to tell a changed file
    std::string identity;          // the key's
    Fingerprint authority;         // A of own_public
    std::string ns;
    const InputFiles *inputs;
    bool force;
    bool several;  // more than one INPUT
    const Options *options;
    Printer *printer;
};

// The signature of the digest m by the signer's key in its namespace, as its file's text:
// the agent's, checked as it comes, or the library's.
ibs_status signature_file(const Signer &signer, const FileDigest &m, Bytes &text, ibs_error &error)
{
    if (signer.agent != nullptr)
        return agent_sign(signer.agent->socket, signer.agent->selector, signer.agent->key,
                          signer.ns, m.data(), text, error);
    return written(text, [&](ibs_buffer *file) {
        return ibs_sign_digest(signer.key, signer.ns.data(), signer.ns.size(), m.data(), file,
                               &error);
    });
}

bool has_key(const Signer &signer)
{
    return signer.key != nullptr || signer.agent != nullptr;
}

std::string output_of(const Signer &signer, const Item &item)
{
    return signer.options->value(option::out, item.name + ".sig");
}

void failed_on(Item &item, Failure failure)
{
    item.result = Result::error;
    item.failure = std::move(failure);
}

// M of the INPUT: a walked one opened relative to the folder that the walk holds.
ibs_status hash_item(const Item &item, FileDigest &m, ibs_error &error,
                     std::atomic<std::uint64_t> *hashed)
{
    if (item.walked == nullptr)
        return hash_file(item.name, m, error, hashed);
    ScopedFd file;
    const ibs_status opened = open_walked(*item.walked, walked_name(*item.walked), file, error);
    return opened != IBS_OK ? opened : hash_open(file.get(), m, error, hashed);
}

// Puts the signature in place, its folder's sync left to its chunk: beside a walked INPUT
// in the folder that the walk found it in (--out is for a single INPUT, never a walk's).
ibs_status put_output(const Item &item, const std::string &out, const Bytes &text, bool force,
                      ibs_error &error)
{
    if (item.walked == nullptr)
        return put_file(out, text, Secrecy::public_file, force, error, FolderSync::later);
    return put_file_beside(*item.walked, walked_name(*item.walked) + ".sig", text,
                           Secrecy::public_file, force, error, FolderSync::later);
}

// Syncs the folder of the chunk's output out, which items[k] put in place.
ibs_status sync_output(const Item &item, const std::string &out, ibs_error &error)
{
    return item.walked == nullptr ? sync_folder_of(out, error)
                                  : sync_folder_beside(*item.walked, error);
}

void take_back_output(const Item &item, const std::string &out)
{
    if (item.walked == nullptr)
        take_back_file(out);
    else
        take_back_beside(*item.walked, walked_name(*item.walked) + ".sig");
}

// The INPUT's .sig opened to be read: a walked one relative to the folder the walk holds.
ibs_status open_signature(const Item &item, ScopedFd &file, ibs_error &error)
{
    if (item.walked == nullptr)
        return open_to_read(item.name + ".sig", FileKinds::regular, file, error);
    return open_walked(*item.walked, walked_name(*item.walked) + ".sig", file, error);
}

// An INPUT whose .sig is there (a walk found it, or one of several INPUTs has it): already
// signed when that is a signature by this key (its authority and identity) for this
// namespace that still holds for the file; a file changed since is reported, since signing
// it again by itself would give a signature to whoever changed it; any other file there is
// reported too, and each is left as it is.
void check_signature(const Signer &signer, Item &item)
{
    const std::string sig_file = item.name + ".sig";
    ScopedFd file;
    Bytes text;
    ibs_error error{};
    ibs_signature *read = nullptr;
    ibs_status status = open_signature(item, file, error);
    if (status == IBS_OK)
        status = read_small_open(file.get(), text, error);
    if (status == IBS_OK)
        status = ibs_signature_read(file_data(text), text.size(), &read, &error);
    const SignaturePtr signature(read);
    if (status != IBS_OK) {
        if (!text.empty())
            name_other_kind(text, IBS_KIND_SIGNATURE, sig_file, error);
        failed_on(item, file_failure(sig_file, error));
        return;
    }
    Fingerprint theirs{};
    ibs_signature_authority(signature.get(), theirs.data());
    std::size_t id_size = 0;
    const char *id = ibs_signature_identity(signature.get(), &id_size);
    const std::string &key_id = signer.identity;
    const std::size_t key_id_size = key_id.size();
    std::size_t ns_size = 0;
    const char *ns = ibs_signature_namespace(signature.get(), &ns_size);
    if (theirs != signer.authority || std::string(id, id_size) != key_id
        || std::string(ns, ns_size) != signer.ns) {
        failed_on(item, file_failure(sig_file, "is a signature by another key or for another "
                                               "namespace (--force signs it again)"));
        return;
    }
    FileDigest m{};
    if (hash_item(item, m, error, &signer.printer->bytes) != IBS_OK) {
        failed_on(item, file_failure(item.name, error));
        return;
    }
    status = ibs_verify_digest(signer.own_public, key_id.data(), key_id_size, signer.ns.data(),
                               signer.ns.size(), m.data(), file_data(text), text.size(), &error);
    if (status == IBS_BAD_SIGNATURE)
        failed_on(item, file_failure(sig_file, shown_name(item.name)
                                                   + " changed since it was signed (--force "
                                                     "signs it again)"));
    else if (status != IBS_OK)
        failed_on(item, file_failure(sig_file, error));
    else
        item.result = Result::skipped;
}

// Signs one INPUT into out, its folder's sync left to its chunk; the item tells how it went.
void sign_item(const Signer &signer, Item &item, const std::string &out)
{
    for (const std::string *name : std::initializer_list<const std::string *>{&item.name, &out}) {
        if (Failure bad = check_name(*name)) {
            failed_on(item, std::move(bad));
            return;
        }
    }
    if (Failure refused = output_allowed(out, *signer.inputs, signer.force, IBS_KIND_SIGNATURE)) {
        failed_on(item, std::move(refused));
        return;
    }

    FileDigest m{};
    ibs_error error{};
    if (hash_item(item, m, error, &signer.printer->bytes) != IBS_OK) {
        failed_on(item, file_failure(item.name, error));
        return;
    }
    if (!has_key(signer)) {
        // Not there when the call looked for its INPUTs, so the key was never read.
        failed_on(item, file_failure(item.name, "appeared after ibs looked for it: sign it again"));
        return;
    }
    Bytes text;
    if (signature_file(signer, m, text, error) != IBS_OK
        || put_output(item, out, text, signer.force, error) != IBS_OK) {
        failed_on(item, file_failure(out, error));
        return;
    }
    item.result = Result::signed_file;
}

// One of several INPUTs whose .sig is there, told apart as a walk's are; a single INPUT's
// .sig is refused as any existing output is, and --force replaces it.
bool has_signature_beside(const Signer &signer, const Item &item)
{
    return signer.several && !signer.force && item.walked == nullptr && item.name != "-"
           && file_exists(item.name + ".sig");
}

// Signs a chunk's items, then syncs each folder that it put outputs in, once: a folder that
// cannot be synced fails its outputs, and takes back those that were new.
void sign_chunk_of(const Signer &signer, std::vector<Item> &items, std::size_t begin,
                   std::size_t end)
{
    // Each output put in place, by its folder, and whether it replaced a file.
    std::map<std::string, std::vector<std::pair<std::size_t, bool>>> by_folder;
    for (std::size_t k = begin; k < end; ++k) {
        Item &item = items[k];
        if (!item.to_do)
            continue;
        try {
            if (item.has_signature || has_signature_beside(signer, item)) {
                if (!has_key(signer))
                    failed_on(item, file_failure(item.name, "appeared after ibs looked for it: "
                                                            "sign it again"));
                else
                    check_signature(signer, item);
                continue;
            }
            const std::string out = output_of(signer, item);
            const bool existed = out != "-" && file_exists(out);
            sign_item(signer, item, out);
            if (item.result == Result::signed_file && out != "-")
                by_folder[folder_of(out)].emplace_back(k, existed);
        } catch (const std::bad_alloc &) {
            failed_on(item, file_failure(item.name, "out of memory"));
        }
    }
    for (const auto &[folder, placed] : by_folder) {
        ibs_error error{};
        const Item &first = items[placed.front().first];
        if (sync_output(first, output_of(signer, first), error) == IBS_OK)
            continue;
        for (const auto &[k, replaced] : placed) {
            const std::string out = output_of(signer, items[k]);
            if (!replaced)
                take_back_output(items[k], out);
            failed_on(items[k], file_failure(out, error));
        }
    }
}

// Whether the call has files to sign and none of them is there (standard input always is):
// then the key is not needed to say so, and its passphrase is not asked.
bool none_there(const std::vector<Item> &items)
{
    bool any = false;
    for (const Item &item : items) {
        if (!item.to_do)
            continue;
        if (item.name == "-" || file_exists(item.name))
            return false;
        any = true;
    }
    return any;
}

}  // namespace

Failure read_signing_key(const std::string &key_file, const ReadPassphrase &passphrase, bool needed,
                         SigningKey &signing)
{
    if (!needed)
        return {};
    // The agent's, when it holds the key of the file's bytes: then no passphrase is asked.
    signing.by_agent = agent_holds(key_file, "", signing.agent);
    if (signing.by_agent) {
        signing.own_public = std::move(signing.agent.authority);
        ibs_public_fingerprint(signing.own_public.get(), signing.authority.data());
        signing.identity = signing.agent.key.identity;
        return {};
    }
    ibs_user_key *read = nullptr;
    ibs_error error{};
    const ibs_status status =
        read_secret_file(ibs_user_key_read, key_file, passphrase, &read, error);
    signing.key.reset(read);
    if (status != IBS_OK)
        return file_failure(key_file, error);
    ibs_public *own = nullptr;
    if (ibs_user_key_public(read, &own, &error) != IBS_OK)
        return file_failure(key_file, error);
    signing.own_public.reset(own);
    ibs_user_key_authority(read, signing.authority.data());
    std::size_t id_size = 0;
    const char *id = ibs_user_key_identity(read, &id_size);
    signing.identity.assign(id, id_size);
    return {};
}

Failure run_sign(const Options &options)
{
    // Before any secret is read or made.
    ibs_error undumped{};
    if (keep_out_of_core_dumps(undumped) != IBS_OK)
        return failure_of(Exit::failed, "", undumped.reason);
    std::string why;
    if (!one_standard_input(options, {option::key, option::passphrase_file}, why))
        return usage_failure(sign_line, why);
    if (options.has(option::out) && options.inputs.size() > 1)
        return usage_failure(sign_line, "--out is for a single INPUT");
    for (const std::string &input : options.inputs)
        if (input == "-" && !options.has(option::out))
            return usage_failure(sign_line,
                                 "signing standard input needs --out SIG (- for standard output)");
    ManyOptions many;
    if (Failure failure = read_many_options(options, many))
        return failure;
    if (Failure failure = release_usage(options, many))
        return failure;
    const bool release = options.has(option::manifest);
    many.skip_links = options.has(option::skip_links);
    const std::string key_file = options.value(option::key);
    std::string ns;
    ReadPassphrase passphrase;
    if (Failure failure = check_names(
            options, {option::key, option::out, option::passphrase_file, option::manifest}))
        return failure;
    if (Failure failure = read_namespace(options, ns, release ? "release" : IBS_DEFAULT_NAMESPACE))
        return failure;
    if (Failure failure = prepare_passphrase(options, passphrase))
        return failure;
    if (release)
        return sign_release(options, many, ns, passphrase);

    // The INPUTs are looked for before the key is read: when none of them is there, each is
    // reported as it would be after the passphrase, and none is asked.
    const bool force = options.has(option::force);
    std::vector<Item> items =
        gather_inputs(options.inputs, many.recursive, false, force, many.skip_links);
    SigningKey signing;
    if (Failure failure = read_signing_key(key_file, passphrase, !none_there(items), signing))
        return failure;

    std::vector<std::string> names = option_inputs(options, {option::key, option::passphrase_file});
    for (const Item &item : items)
        names.push_back(item.name);
    const InputFiles inputs = identify_inputs(names);

    Printer printer;
    start_printer(printer, many, false, items.size());
    const Signer signer{signing.key.get(),
                        signing.by_agent ? &signing.agent : nullptr,
                        signing.own_public.get(),
                        signing.identity,
                        signing.authority,
                        ns,
                        &inputs,
                        force,
                        options.inputs.size() > 1,
                        &options,
                        &printer};
    Exit worst = Exit::done;
    ChunkWork chunks;
    chunks.work = [&](std::size_t begin, std::size_t end) {
        sign_chunk_of(signer, items, begin, end);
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
    run_chunks(items.size(), sign_chunk, many.jobs, chunks);
    finish_printing(printer);
    // Each file's failure went out with it.
    return ending(worst);
}
