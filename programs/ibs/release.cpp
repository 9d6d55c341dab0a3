#include "programs/ibs/release.h"

#include "core/text.h"
#include "programs/files/agent.h"
#include "programs/files/console.h"
#include "programs/files/descriptor.h"
#include "programs/files/input.h"
#include "programs/files/output.h"
#include "programs/files/output_steps.h"
#include "programs/ibs/manifest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Files are hashed in chunks of this many.
constexpr std::size_t hash_chunk = 16;

// The manifest's folder, as the walk takes it, and the manifest's name there. folder_of
// gives "rel" on POSIX systems and "rel/" (or "rel\\") on Windows, and "." or "" where the
// name has no folder.
void split_manifest(const std::string &manifest, std::string &folder, std::string &base)
{
    folder = folder_of(manifest);
    std::size_t rest = 0;
    if (!folder.empty() && manifest.compare(0, folder.size(), folder) == 0) {
        const char last = folder.back();
        if (last == '/' || last == '\\' || last == ':')
            rest = folder.size();
        else if (manifest.size() > folder.size() && manifest[folder.size()] == '/')
            rest = folder.size() + 1;
    }
    base = manifest.substr(rest);
    if (folder.empty())
        folder = ".";
}

// Whether name is one of the manifest's own files in its folder: it, its .sig, or the
// temporary file of a write of either.
bool manifest_own(const std::string &name, const std::string &manifest)
{
    if (name == manifest || name == manifest + ".sig")
        return true;
    if (!is_temporary_name(name) || name.compare(1, manifest.size(), manifest) != 0)
        return false;
    const std::size_t rest = name.size() - 1 - manifest.size();
    return rest == 7 || (rest == 11 && name.compare(1 + manifest.size(), 4, ".sig") == 0);
}

// The manifest's bytes, read once: at most manifest_most_bytes, and one more to tell a file
// over the limit.
ibs_status read_manifest_file(const std::string &name, std::string &content, ibs_error &error)
{
    // A regular file: a FIFO or a device put in its place is refused, never waited on.
    ScopedFd file;
    if (open_to_read(name, FileKinds::regular, file, error) != IBS_OK)
        return IBS_FAILURE;
    content.clear();
    std::vector<unsigned char> block(std::size_t{64} * 1024);
    for (;;) {
        const ssize_t got = read_some(file.get(), block.data(), block.size());
        if (got < 0)
            return refuse(error, IBS_FAILURE, system_reason("cannot read", errno));
        if (got == 0)
            return IBS_OK;
        content.append(reinterpret_cast<const char *>(block.data()), static_cast<std::size_t>(got));
        if (content.size() > manifest_most_bytes)
            return refuse(error, IBS_MALFORMED, "larger than 256 MiB");
    }
}

Failure refused_manifest(const std::string &manifest, const ManifestRefusal &refusal)
{
    const std::string where =
        refusal.line == 0 ? "" : "line " + std::to_string(refusal.line) + ": ";
    return file_failure(manifest, "not a manifest: " + where + refusal.why);
}

// Hashes the walked files on jobs threads, each opened relative to the folder that holds it;
// report is called in order, in the caller's thread, with each file's index, its digest and
// how its hashing went.
void hash_files(const std::vector<const ReleaseEntry *> &files, Printer &printer,
                const std::function<void(std::size_t, const FileDigest &, const Failure &)> &report)
{
    std::vector<FileDigest> digests(files.size());
    std::vector<Failure> failures(files.size());
    ChunkWork chunks;
    chunks.work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            try {
                const WalkEntry &walked = files[k]->walked;
                ibs_error error{};
                ScopedFd file;
                if (open_walked(walked, walked_name(walked), file, error) != IBS_OK
                    || hash_open(file.get(), digests[k], error, &printer.bytes) != IBS_OK)
                    failures[k] = file_failure(files[k]->path, error);
            } catch (const std::bad_alloc &) {
                failures[k] = file_failure(files[k]->path, "out of memory");
            }
        }
    };
    chunks.report = [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            report(k, digests[k], failures[k]);
            failures[k] = {};
        }
        tick_progress(printer);
    };
    if (printer.show_progress)
        chunks.tick = [&] { tick_progress(printer); };
    run_chunks(files.size(), hash_chunk, printer.many.jobs, chunks);
}

// Whether MANIFEST may be written: not an input, and not an existing file unless --force,
// which replaces only a file that reads as a manifest.
Failure manifest_allowed(const std::string &manifest, const InputFiles &inputs, bool force)
{
    bool replacing = false;
    if (Failure refused = output_placeable(manifest, inputs, force, replacing);
        refused || !replacing)
        return refused;
    std::string text;
    ibs_error error{};
    std::vector<ManifestLine> lines;
    ManifestRefusal refusal;
    if (read_manifest_file(manifest, text, error) != IBS_OK
        || !read_manifest(text.data(), text.size(), lines, refusal))
        return file_failure(manifest, "is not a manifest: not replaced");
    return {};
}

// The release's entries, or the failure of the folder that could not be listed, named as
// the release's files are (folder itself as it was given).
Failure walk_release(const std::string &folder, const std::string &base,
                     std::vector<ReleaseEntry> &entries)
{
    std::string unlisted;
    ibs_error error{};
    if (list_release(folder, base, entries, unlisted, error) == IBS_OK)
        return {};
    return file_failure(unlisted.empty() ? folder : unlisted, error);
}

// How one file of a release ended in verify, in the order of the summary.
enum class Verdict { good, bad, missing, unreadable, unlisted };

constexpr const char *mismatch = "its SHA-512 is not the manifest's";

struct Tally {
    std::size_t counts[5] = {};
    Exit worst = Exit::done;
};

// Prints one file's verdict as verify --manifest tells it, and counts it.
void tell(Printer &printer, Tally &tally, const std::string &path, Verdict verdict,
          const std::string &why = "")
{
    clear_progress(printer);
    ++printer.done;
    ++tally.counts[static_cast<std::size_t>(verdict)];
    const std::string name = shown_name(path);
    Failure told;
    if (verdict == Verdict::bad)
        told = file_failure(path, std::string("bad: ") + mismatch, Exit::bad);
    else if (verdict != Verdict::good)
        told = file_failure(path, why);
    print_failure(ibs_program, told);
    Failure unwritten;
    if (printer.many.json) {
        static const char *const results[] = {"good", "bad", "missing", "error", "unlisted"};
        std::string line = R"({"file": )" + json_string(name) + R"(, "result": ")"
                           + results[static_cast<std::size_t>(verdict)] + "\"";
        if (verdict == Verdict::good || verdict == Verdict::bad)
            line += ", \"identity\": " + json_string(printer.identity);
        if (told)
            line += ", \"reason\": " + json_string(verdict == Verdict::bad ? mismatch : told.why);
        unwritten = write_out(line + "}\n");
    } else if (verdict == Verdict::good && !printer.many.quiet) {
        unwritten = write_out(name + ": OK\n");
    }
    print_failure(ibs_program, unwritten);
    tally.worst = std::max({tally.worst, told.status, unwritten.status});
}

const ReleaseEntry *find_entry(const std::vector<ReleaseEntry> &entries, const std::string &path)
{
    const auto at = std::lower_bound(
        entries.begin(), entries.end(), path,
        [](const ReleaseEntry &entry, const std::string &wanted) { return entry.path < wanted; });
    return at != entries.end() && at->path == path ? &*at : nullptr;
}

// Why an entry that is not a folder cannot be a file of the release, or "" when it can.
std::string not_a_file(const ReleaseEntry &entry)
{
    if (entry.kind == EntryKind::link)
        return "is a symbolic link: not followed";
    if (entry.kind != EntryKind::file)
        return "is not a regular file";
    return "";
}

// The lines of the manifest, once its signature has been checked over the very bytes that
// are then parsed: the manifest is read once.
Failure signed_lines(const std::string &manifest, const ibs_public *authority,
                     const std::string &id, const std::string &ns, std::vector<ManifestLine> &lines)
{
    const std::string signature = manifest + ".sig";
    std::string text;
    ibs_error error{};
    if (read_manifest_file(manifest, text, error) != IBS_OK)
        return file_failure(manifest, error);
    Bytes signed_text;
    if (read_small_file(signature, signed_text, error, FileKinds::regular) != IBS_OK)
        return file_failure(signature, error);
    const ibs_status verdict =
        ibs_verify(authority, id.data(), id.size(), ns.data(), ns.size(),
                   reinterpret_cast<const std::uint8_t *>(text.data()), text.size(),
                   file_data(signed_text), signed_text.size(), &error);
    if (verdict == IBS_BAD_SIGNATURE)
        return file_failure(signature, "bad signature: " + std::string(error.reason), Exit::bad);
    if (verdict != IBS_OK) {
        name_other_kind(signed_text, IBS_KIND_SIGNATURE, signature, error);
        return file_failure(signature, error);
    }
    ManifestRefusal refusal;
    if (!read_manifest(text.data(), text.size(), lines, refusal))
        return refused_manifest(manifest, refusal);
    return {};
}

// Tells each entry beneath the release's folder, but its folders, that lines do not list.
void tell_unlisted(Printer &printer, Tally &tally, const std::vector<ReleaseEntry> &entries,
                   const std::vector<ManifestLine> &lines)
{
    const auto listed = [&](const std::string &path) {
        const auto at = std::lower_bound(
            lines.begin(), lines.end(), path,
            [](const ManifestLine &line, const std::string &wanted) { return line.path < wanted; });
        return at != lines.end() && at->path == path;
    };
    for (const ReleaseEntry &entry : entries) {
        if (entry.kind != EntryKind::folder && !listed(entry.path))
            tell(printer, tally, entry.path, Verdict::unlisted,
                 entry.kind == EntryKind::link ? "is a symbolic link, not in the manifest"
                                               : "not in the manifest");
    }
}

// The files of the release to list, or the failure that says why there are none: each
// entry that is no file of a release (a link, unless skip_links; a FIFO, say) is told here
// first, and then nothing is written.
Failure release_files(const std::string &folder, const std::string &base,
                      const std::string &manifest, bool skip_links,
                      std::vector<ReleaseEntry> &entries, std::vector<const ReleaseEntry *> &files)
{
    if (Failure failure = walk_release(folder, base, entries))
        return failure;
    // Everything that cannot be listed is told before any work: then nothing is written.
    std::size_t reported = 0;
    for (const ReleaseEntry &entry : entries) {
        if (entry.kind == EntryKind::folder || (entry.kind == EntryKind::link && skip_links))
            continue;
        std::string why = not_a_file(entry);
        if (why.empty() && !valid_utf8(entry.path))
            why = "its name is not UTF-8";
        if (why.empty()) {
            files.push_back(&entry);
            continue;
        }
        print_failure(ibs_program, file_failure(entry.path, why));
        ++reported;
    }
    if (reported > 0)
        return file_failure(manifest, "not written (entries that cannot be listed: "
                                          + std::to_string(reported) + ")");
    return {};
}

// Puts the manifest in place, then its signature; a new manifest whose signature cannot
// follow it is taken back.
Failure put_release(const std::string &manifest, const std::string &text, const Bytes &signed_text,
                    bool force)
{
    const std::string signature = manifest + ".sig";
    ibs_error error{};
    // The manifest first: until its signature is in place beside it, verify refuses it.
    const bool new_manifest = !file_exists(manifest);
    if (put_file(manifest, Bytes(text.begin(), text.end()), Secrecy::public_file, force, error)
        != IBS_OK)
        return file_failure(manifest, error);
    if (put_file(signature, signed_text, Secrecy::public_file, force, error) != IBS_OK) {
        Failure failure = file_failure(signature, error);
        if (new_manifest)
            take_back_file(manifest);
        else
            add_failure(failure, file_failure(manifest, "is new, but its signature is not: sign "
                                                        "the release again"));
        return failure;
    }
    return {};
}

// The manifest's signature file: the agent's of its SHA-512 (M), checked as it comes, or
// the library's.
ibs_status sign_manifest(const SigningKey &signing, const std::string &ns, const std::string &text,
                         Bytes &signed_text, ibs_error &error)
{
    const auto *message = reinterpret_cast<const std::uint8_t *>(text.data());
    if (!signing.by_agent)
        return written(signed_text, [&](ibs_buffer *file) {
            return ibs_sign(signing.key.get(), ns.data(), ns.size(), message, text.size(), file,
                            &error);
        });
    FileDigest m{};
    unsigned int length = 0;
    if (EVP_Digest(message, text.size(), m.data(), &length, EVP_sha512(), nullptr) != 1
        || length != m.size())
        return refuse(error, IBS_FAILURE, "cannot hash the manifest");
    return agent_sign(signing.agent.socket, signing.agent.selector, signing.agent.key, ns, m.data(),
                      signed_text, error);
}

}  // namespace

ibs_status list_release(const std::string &folder, const std::string &manifest_name,
                        std::vector<ReleaseEntry> &entries, std::string &unlisted, ibs_error &error)
{
    entries.clear();
    std::vector<WalkEntry> walked;
    if (walk_folder(folder, walked, error) != IBS_OK) {
        unlisted.clear();
        return IBS_FAILURE;
    }
    // Sorted by the bytes of their paths already, as the manifest's lines are.
    for (WalkEntry &entry : walked) {
        if (!entry.unreadable.empty()) {
            unlisted = entry.relative;
            return refuse(error, IBS_FAILURE, entry.unreadable);
        }
        if (entry.relative.find('/') == std::string::npos
            && manifest_own(entry.relative, manifest_name))
            continue;
        std::string path = entry.relative;
        const EntryKind kind = entry.kind;
        entries.push_back({std::move(path), kind, std::move(entry)});
    }
    return IBS_OK;
}

Failure release_usage(const Options &options, const ManyOptions &many)
{
    const CommandLine &line = *options.line;
    const bool for_sign = declares(line, option::out);
    if (!options.has(option::manifest))
        return {};
    if (many.recursive)
        return usage_failure(line, "--manifest and -r cannot go together");
    const Valued single = for_sign ? option::out : option::signature;
    if (options.has(single))
        return usage_failure(line,
                             options.name(single) + " is for a single INPUT, not for --manifest");
    if (for_sign && many.json)
        return usage_failure(line, "--json is for verify --manifest");
    return {};
}

Failure sign_release(const Options &options, const ManyOptions &many, const std::string &ns,
                     const ReadPassphrase &passphrase)
{
    const std::string manifest = options.value(option::manifest);
    const std::string signature = manifest + ".sig";
    std::string folder;
    std::string base;
    split_manifest(manifest, folder, base);
    const bool force = options.has(option::force);
    const bool skip_links = options.has(option::skip_links);

    std::vector<ReleaseEntry> entries;
    std::vector<const ReleaseEntry *> files;
    if (Failure failure = release_files(folder, base, manifest, skip_links, entries, files))
        return failure;

    const std::string key_file = options.value(option::key);
    ibs_error error{};
    const InputFiles inputs =
        identify_inputs(option_inputs(options, {option::key, option::passphrase_file}));
    Failure refused = manifest_allowed(manifest, inputs, force);
    if (!refused)
        refused = output_allowed(signature, inputs, force, IBS_KIND_SIGNATURE);
    if (refused)
        return refused;

    SigningKey signing;
    if (Failure failure = read_signing_key(key_file, passphrase, true, signing))
        return failure;

    Printer printer;
    start_printer(printer, many, false, files.size());
    std::vector<ManifestLine> lines(files.size());
    std::size_t failed = 0;
    hash_files(files, printer,
               [&](std::size_t k, const FileDigest &digest, const Failure &failure) {
                   ++printer.done;
                   if (failure) {
                       clear_progress(printer);
                       print_failure(ibs_program, failure);
                       ++failed;
                       return;
                   }
                   lines[k].path = files[k]->path;
                   std::copy(digest.begin(), digest.end(), lines[k].digest.begin());
               });
    clear_progress(printer);
    if (failed > 0)
        return file_failure(
            manifest, "not written (files that cannot be read: " + std::to_string(failed) + ")");

    const std::string text = write_manifest(lines);
    lines = {};
    Bytes signed_text;
    if (sign_manifest(signing, ns, text, signed_text, error) != IBS_OK)
        return file_failure(signature, error);
    if (Failure failure = put_release(manifest, text, signed_text, force))
        return failure;
    if (!many.quiet)
        print_error("ibs: " + std::to_string(files.size())
                    + (files.size() == 1 ? " file" : " files") + " listed in "
                    + shown_name(manifest) + ", signed in " + shown_name(signature) + "\n");
    return {};
}

Failure verify_release(const Options &options, const ManyOptions &many, const ibs_public *authority,
                       const std::string &id, const std::string &ns)
{
    const std::string manifest = options.value(option::manifest);
    std::string folder;
    std::string base;
    split_manifest(manifest, folder, base);

    std::vector<ManifestLine> lines;
    if (Failure failure = signed_lines(manifest, authority, id, ns, lines))
        return failure;

    std::vector<ReleaseEntry> entries;
    if (Failure failure = walk_release(folder, base, entries))
        return failure;

    Printer printer;
    std::size_t unlisted = 0;
    for (const ReleaseEntry &entry : entries)
        unlisted += entry.kind != EntryKind::folder ? 1 : 0;
    start_printer(printer, many, true, lines.size() + unlisted);
    printer.identity = id;
    Tally tally;

    // The listed files that are there to hash; the others are told in their turn.
    std::vector<const ReleaseEntry *> files;
    std::vector<std::size_t> line_of;
    std::vector<std::string> told(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const ReleaseEntry *entry = find_entry(entries, lines[k].path);
        if (entry == nullptr) {
            told[k] = "missing";
            continue;
        }
        told[k] = not_a_file(*entry);
        if (told[k].empty()) {
            files.push_back(entry);
            line_of.push_back(k);
        }
    }
    std::size_t next = 0;
    // Tells the listed files before k that were not hashed.
    const auto tell_until = [&](std::size_t k) {
        for (; next < k; ++next)
            tell(printer, tally, lines[next].path,
                 told[next] == "missing" ? Verdict::missing : Verdict::unreadable, told[next]);
    };
    hash_files(files, printer,
               [&](std::size_t j, const FileDigest &digest, const Failure &failure) {
                   const std::size_t k = line_of[j];
                   tell_until(k);
                   ++next;
                   if (failure)
                       tell(printer, tally, lines[k].path, Verdict::unreadable, failure.why);
                   else
                       tell(printer, tally, lines[k].path,
                            std::equal(digest.begin(), digest.end(), lines[k].digest.begin())
                                ? Verdict::good
                                : Verdict::bad);
               });
    tell_until(lines.size());

    // Then whatever is there that the manifest does not list.
    tell_unlisted(printer, tally, entries, lines);
    clear_progress(printer);
    if (!many.quiet && !many.json) {
        const auto count = [&](Verdict verdict) {
            return std::to_string(tally.counts[static_cast<std::size_t>(verdict)]);
        };
        // One write: a summary that cannot be written is lost whole.
        print_error("ibs: " + count(Verdict::good) + " good, " + count(Verdict::bad) + " bad, "
                    + count(Verdict::missing) + " missing, " + count(Verdict::unreadable)
                    + " unreadable, " + count(Verdict::unlisted) + " not in the manifest\n"
                    + (tally.worst == Exit::done ? "ibs: release signed by " + id + "\n" : ""));
    }
    return ending(tally.worst);
}
