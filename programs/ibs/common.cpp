#include "programs/ibs/common.h"

#include "core/text.h"
#include "programs/files/console.h"
#include "programs/files/passphrase.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

Failure usage_failure(const CommandLine &line, const std::string &why)
{
    return failure_of(Exit::failed, line.name,
                      escape_text(why) + " (see ibs " + line.name + " --help)");
}

Failure write_out(const std::string &text)
{
    if (print_out(text))
        return {};
    return file_failure("-", "cannot write to standard output");
}

Failure check_name(const std::string &name)
{
    if (valid_utf8(name))
        return {};
    return file_failure(name, "the file's name is not valid UTF-8");
}

Failure check_names(const Options &options, const std::vector<Valued> &file_options)
{
    Failure failure;
    for (const Valued option : file_options)
        if (options.has(option))
            if (Failure bad = check_name(options.value(option)))
                add_failure(failure, std::move(bad));
    return failure;
}

namespace {

// A failure of the text that option gave: "--id ID: WHY".
Failure option_failure(const std::string &option, const std::string &text, const ibs_error &error)
{
    return failure_of(Exit::failed, option + " " + escape_text(text), error.reason);
}

}  // namespace

Failure read_identity(const Options &options, std::string &id)
{
    ibs_error error{};
    if (options.has(option::id)) {
        id = options.value(option::id);
        if (ibs_identity_check(id.data(), id.size(), &error) != IBS_OK)
            return option_failure("--id", id, error);
        return {};
    }
    const std::string file = options.value(option::id_file);
    Bytes content;
    if (read_small_file(file, content, error) != IBS_OK)
        return file_failure(file, error);
    std::size_t length = content.size();
    if (length > 0 && content[length - 1] == '\n') {
        --length;
        if (length > 0 && content[length - 1] == '\r')
            --length;
    }
    id.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(length));
    if (ibs_identity_check(id.data(), id.size(), &error) != IBS_OK)
        return file_failure(file, error);
    return {};
}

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
    constexpr std::size_t digits = std::size_t{2} * IBS_FINGERPRINT_BYTES;
    return hex.size() == digits;
}

Failure read_public_file(const std::string &file, PublicPtr &key)
{
    Bytes text;
    ibs_error error{};
    if (read_small_file(file, text, error) != IBS_OK)
        return file_failure(file, error);
    ibs_public *read = nullptr;
    const ibs_status status = ibs_public_read(file_data(text), text.size(), &read, &error);
    key.reset(read);
    if (status != IBS_OK) {
        name_other_kind(text, IBS_KIND_PUBLIC, file, error);
        return file_failure(file, error);
    }
    return {};
}

Failure read_namespace(const Options &options, std::string &ns, const char *otherwise)
{
    ns = options.value(option::ns, otherwise);
    ibs_error error{};
    if (ibs_namespace_check(ns.data(), ns.size(), &error) == IBS_OK)
        return {};
    return option_failure("--namespace", ns, error);
}

namespace {

// The file that stands beside name with another suffix (ca.key and ca.pub), or "" when name
// has not the suffix from.
std::string sibling(const std::string &name, const std::string &from, const std::string &to)
{
    // The name must be longer than the suffix, which also keeps the subtraction below from
    // wrapping. "ca.key" with ".key" compares from position 2 and becomes "ca.pub"; a bare ".key"
    // gives "".
    if (name.size() <= from.size()
        || name.compare(name.size() - from.size(), from.size(), from) != 0)
        return "";
    return name.substr(0, name.size() - from.size()) + to;
}

const char *what_it_is(ibs_kind kind)
{
    switch (kind) {
    case IBS_KIND_AUTHORITY:
        return "this is the authority's secret key";
    case IBS_KIND_PUBLIC:
        return "this is the authority's public key";
    case IBS_KIND_USER_KEY:
        return "this is a user key";
    case IBS_KIND_SIGNATURE:
        return "this is a signature";
    case IBS_KIND_ENCRYPTED:
        return "this is an encrypted secret key";
    case IBS_KIND_UNKNOWN:
        break;
    }
    return "";
}

// What the command that reads wanted needs, given that the file is found instead.
std::string what_is_needed(ibs_kind wanted, ibs_kind found, const std::string &file)
{
    switch (wanted) {
    case IBS_KIND_PUBLIC:
        if (found == IBS_KIND_AUTHORITY) {
            const std::string pub = sibling(file, ".key", ".pub");
            return "verify needs its public key"
                   + (pub.empty() ? "" : " (" + shown_name(pub) + ")");
        }
        return "verify needs the authority's public key";
    case IBS_KIND_AUTHORITY:
        if (found == IBS_KIND_PUBLIC) {
            const std::string key = sibling(file, ".pub", ".key");
            return "extract needs its secret key"
                   + (key.empty() ? "" : " (" + shown_name(key) + ")");
        }
        return "extract needs the authority's secret key";
    case IBS_KIND_USER_KEY:
        return found == IBS_KIND_AUTHORITY ? "sign needs a user key, which extract makes with it"
                                           : "sign needs a user key";
    case IBS_KIND_SIGNATURE:
        return "verify needs a signature";
    case IBS_KIND_ENCRYPTED:
    case IBS_KIND_UNKNOWN:
        break;
    }
    return "";
}

}  // namespace

void name_other_kind(const Bytes &text, ibs_kind wanted, const std::string &file, ibs_error &error)
{
    const ibs_kind found = ibs_file_kind(file_data(text), text.size());
    // An encrypted file may well be the secret key wanted: only its reader, with the
    // passphrase, can tell.
    const bool secret_wanted = wanted == IBS_KIND_AUTHORITY || wanted == IBS_KIND_USER_KEY;
    // A file of the wanted kind that was still refused keeps the reader's own reason, which says
    // more than its kind would.
    if (found == IBS_KIND_UNKNOWN || found == wanted
        || (found == IBS_KIND_ENCRYPTED && secret_wanted))
        return;
    const std::string needed = what_is_needed(wanted, found, file);
    // The status that refuse returns is dropped, since only the reason is to change;
    // read_secret_file goes on to return its reader's status.
    if (!needed.empty())
        (void)refuse(error, IBS_MALFORMED, std::string(what_it_is(found)) + "; " + needed);
}

Failure prepare_passphrase(const Options &options, ReadPassphrase &passphrase)
{
    if (!options.has(option::passphrase_file))
        return {};
    const std::string file = options.value(option::passphrase_file);
    ibs_error error{};
    if (read_passphrase_file(file, PassphraseUse::open_file, passphrase.given, error) != IBS_OK)
        return file_failure(file, error);
    passphrase.from_file = true;
    return {};
}

ibs_status ask_file_passphrase(const std::string &file, Bytes &passphrase, ibs_error &error)
{
    if (!have_terminal())
        return refuse(error, IBS_PASSPHRASE_NEEDED,
                      "it is encrypted, and there is no terminal to ask for its passphrase: give "
                      "--passphrase-file FILE");
    return ask_passphrase("Passphrase for " + shown_name(file) + ": ", PassphraseUse::open_file,
                          passphrase, error);
}

Failure plan_new_passphrase(const Options &options, const std::string &out, NewPassphrase &plan)
{
    if (options.has(option::no_passphrase)) {
        plan.source = NewPassphrase::Source::none;
    } else if (options.has(option::new_passphrase_file)) {
        plan.source = NewPassphrase::Source::file;
        const std::string file = options.value(option::new_passphrase_file);
        ibs_error error{};
        if (read_passphrase_file(file, PassphraseUse::new_file, plan.passphrase, error) != IBS_OK)
            return file_failure(file, error);
    } else if (!have_terminal()) {
        return file_failure(out, "no terminal to ask for its new passphrase: give "
                                 "--new-passphrase-file FILE or --no-passphrase");
    }
    return {};
}

Failure new_passphrase(NewPassphrase &plan, const std::string &out, const Bytes *&passphrase)
{
    passphrase = nullptr;
    if (plan.source == NewPassphrase::Source::none)
        return {};
    ibs_error error{};
    if (plan.source == NewPassphrase::Source::terminal
        && ask_new_passphrase(shown_name(out), plan.passphrase, error) != IBS_OK)
        return file_failure(out, error);
    passphrase = &plan.passphrase;
    return {};
}

namespace {

// What --force may say of an existing file that it does not replace, or nullptr when it
// replaces it: only a file read as the command's own kind of output. A file that it cannot
// read is no less an authority's key for that (one under another key derivation, in
// another format, with a line more), so it fails closed.
const char *kept_because(ibs_kind found, ibs_kind own)
{
    // Testing this first lets the cases below assume a mismatch: a user key found there means that
    // the command writes something else.
    if (found == own)
        return nullptr;
    switch (found) {
    case IBS_KIND_AUTHORITY:
    case IBS_KIND_PUBLIC:
        return "is an authority key: --force does not replace it";
    // This holds for extract too: with --force it replaces a clear user key but not an encrypted
    // one, since the kind alone does not show whose key is inside.
    case IBS_KIND_ENCRYPTED:
        return own == IBS_KIND_SIGNATURE
                   ? "is an encrypted key, which may be an authority's: --force replaces only a "
                     "signature; remove it yourself if it is not an authority's key"
                   : "is an encrypted key, which may be an authority's: --force replaces only a "
                     "user key in the clear; remove it yourself if it is not an authority's key";
    case IBS_KIND_USER_KEY:
        return "is a user key: --force replaces only a signature; remove it yourself if it must "
               "go";
    case IBS_KIND_SIGNATURE:
        return "is a signature: --force replaces only a user key in the clear; remove it "
               "yourself if it must go";
    case IBS_KIND_UNKNOWN:
        break;
    }
    return own == IBS_KIND_SIGNATURE
               ? "is not a signature that ibs can read: --force replaces only a signature; "
                 "remove it yourself if it is not an authority's key"
               : "is not a user key in the clear that ibs can read: --force replaces only a user "
                 "key in the clear; remove it yourself if it is not an authority's key";
}

}  // namespace

Failure output_placeable(const std::string &out, const InputFiles &inputs, bool force,
                         bool &replacing)
{
    replacing = false;
    if (is_input(inputs, out))
        return file_failure(out, "is also an input of this command: not written");
    if (!file_exists(out))
        return {};
    if (!force)
        return file_failure(out, "already exists (--force replaces it)");
    replacing = true;
    return {};
}

Failure output_allowed(const std::string &out, const InputFiles &inputs, bool force, ibs_kind own)
{
    if (out == "-")
        return {};
    bool replacing = false;
    if (Failure refused = output_placeable(out, inputs, force, replacing); refused || !replacing)
        return refused;
    Bytes text;
    ibs_error unread{};
    // A FIFO planted as X.sig is not waited on: what it is not read as is kept.
    const ibs_kind found = read_small_file(out, text, unread, FileKinds::regular) == IBS_OK
                               ? ibs_file_kind(file_data(text), text.size())
                               : IBS_KIND_UNKNOWN;
    const char *kept = kept_because(found, own);
    if (kept == nullptr)
        return {};
    return file_failure(out, kept);
}

std::vector<std::string> option_inputs(const Options &options,
                                       const std::vector<Valued> &file_options)
{
    std::vector<std::string> inputs;
    for (const Valued file_option : file_options)
        if (options.has(file_option))
            inputs.push_back(options.value(file_option));
    return inputs;
}
