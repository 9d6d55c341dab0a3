#include "programs/ibs/common.h"

#include "library/profile/profile.h"
#include "programs/files/console.h"
#include "programs/files/passphrase.h"

#include <cstddef>
#include <string>
#include <vector>

std::string shown(const std::string &name)
{
    return escape_text(name);
}

void report(const std::string &name, const std::string &why)
{
    print_error("ibs: " + shown(name) + ": " + why + "\n");
}

void report(const std::string &name, const ibs_error &error)
{
    report(name, std::string(error.reason));
}

void usage_error(const CommandLine &line, const std::string &why)
{
    print_error(std::string("ibs: ") + line.name + ": " + escape_text(why) + " (see ibs "
                + line.name + " --help)\n");
}

bool write_out(const std::string &text)
{
    if (print_out(text))
        return true;
    report("-", "cannot write to standard output");
    return false;
}

bool check_name(const std::string &name)
{
    if (valid_utf8(name))
        return true;
    report(name, "the file's name is not valid UTF-8");
    return false;
}

bool check_names(const Options &options, const std::vector<std::string> &file_options)
{
    bool all = true;
    for (const std::string &option : file_options)
        if (options.has(option) && !check_name(options.value(option)))
            all = false;
    return all;
}

bool read_identity(const Options &options, std::string &id)
{
    ibs_error error{};
    if (options.has("--id")) {
        id = options.value("--id");
        if (ibs_identity_check(id.data(), id.size(), &error) != IBS_OK) {
            print_error("ibs: --id " + escape_text(id) + ": " + error.reason + "\n");
            return false;
        }
        return true;
    }
    const std::string file = options.value("--id-file");
    Bytes content;
    if (read_small_file(file, content, error) != IBS_OK) {
        report(file, error);
        return false;
    }
    std::size_t length = content.size();
    if (length > 0 && content[length - 1] == '\n') {
        --length;
        if (length > 0 && content[length - 1] == '\r')
            --length;
    }
    id.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(length));
    if (ibs_identity_check(id.data(), id.size(), &error) != IBS_OK) {
        report(file, error);
        return false;
    }
    return true;
}

bool read_namespace(const Options &options, std::string &ns)
{
    ns = options.value("--namespace", default_namespace);
    ibs_error error{};
    if (ibs_namespace_check(ns.data(), ns.size(), &error) == IBS_OK)
        return true;
    print_error("ibs: --namespace " + escape_text(ns) + ": " + error.reason + "\n");
    return false;
}

bool prepare_passphrase(const Options &options, ReadPassphrase &passphrase)
{
    if (!options.has("--passphrase-file"))
        return true;
    const std::string file = options.value("--passphrase-file");
    ibs_error error{};
    if (read_passphrase_file(file, passphrase.given, error) != IBS_OK) {
        report(file, error);
        return false;
    }
    passphrase.from_file = true;
    return true;
}

ibs_status ask_file_passphrase(const std::string &file, Bytes &passphrase, ibs_error &error)
{
    if (!have_terminal())
        return refuse(error, IBS_PASSPHRASE_NEEDED,
                      "it is encrypted, and there is no terminal to ask for its passphrase: give "
                      "--passphrase-file FILE");
    return ask_passphrase("Passphrase for " + shown(file) + ": ", passphrase, error);
}

bool plan_new_passphrase(const Options &options, const std::string &out, NewPassphrase &plan)
{
    if (options.has("--no-passphrase")) {
        plan.source = NewPassphrase::Source::none;
    } else if (options.has("--new-passphrase-file")) {
        plan.source = NewPassphrase::Source::file;
        const std::string file = options.value("--new-passphrase-file");
        ibs_error error{};
        if (read_passphrase_file(file, plan.passphrase, error) != IBS_OK) {
            report(file, error);
            return false;
        }
    } else if (!have_terminal()) {
        report(out, "no terminal to ask for its new passphrase: give --new-passphrase-file FILE "
                    "or --no-passphrase");
        return false;
    }
    return true;
}

bool new_passphrase(NewPassphrase &plan, const std::string &out, const Bytes *&passphrase)
{
    passphrase = nullptr;
    if (plan.source == NewPassphrase::Source::none)
        return true;
    ibs_error error{};
    if (plan.source == NewPassphrase::Source::terminal
        && ask_new_passphrase(shown(out), plan.passphrase, error) != IBS_OK) {
        report(out, error);
        return false;
    }
    passphrase = &plan.passphrase;
    return true;
}

bool output_allowed(const std::string &out, const InputFiles &inputs, bool force)
{
    std::string why;
    if (output_allowed(out, inputs, force, why))
        return true;
    report(out, why);
    return false;
}

bool output_allowed(const std::string &out, const InputFiles &inputs, bool force, std::string &why)
{
    if (out == "-")
        return true;
    if (is_input(inputs, out)) {
        why = "is also an input of this command: not written";
        return false;
    }
    if (!file_exists(out))
        return true;
    if (!force) {
        why = "already exists (--force replaces it)";
        return false;
    }
    Bytes text;
    ibs_error unread{};
    const ibs_kind kind = read_small_file(out, text, unread) == IBS_OK
                              ? ibs_file_kind(text.data(), text.size())
                              : IBS_KIND_UNKNOWN;
    if (kind == IBS_KIND_AUTHORITY || kind == IBS_KIND_PUBLIC || kind == IBS_KIND_ENCRYPTED) {
        why = kind == IBS_KIND_ENCRYPTED
                  ? "is an encrypted key, which may be an authority's: --force does not replace it"
                  : "is an authority key: --force does not replace it";
        return false;
    }
    return true;
}

std::vector<std::string> option_inputs(const Options &options,
                                       const std::vector<std::string> &file_options)
{
    std::vector<std::string> inputs;
    for (const std::string &option : file_options)
        if (options.has(option))
            inputs.push_back(options.value(option));
    return inputs;
}
