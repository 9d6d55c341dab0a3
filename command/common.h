#ifndef IBS_COMMAND_COMMON_H
#define IBS_COMMAND_COMMON_H

// What several of ibs's commands share: their exit statuses, their error lines, the
// identity, namespace and passphrases that options give, and the overwrite rule.

#include "command/options.h"
#include "files/input.h"
#include "formats/keys.h"
#include "profile/bytes.h"

#include <string>
#include <vector>

constexpr int done = 0;
constexpr int failed = 2;

// A file's name as ibs prints it: "-" stays "-".
std::string shown(const std::string &name);

// One error line: "ibs: NAME: WHY".
void report(const std::string &name, const std::string &why);

// "ibs: COMMAND: WHY (see ibs COMMAND --help)".
void usage_error(const CommandLine &line, const std::string &why);

// Writes a command's output to standard output; when it cannot, says so and returns false.
bool write_out(const std::string &text);

// Every name that the command line gives must be UTF-8 text.
bool check_name(const std::string &name);
bool check_names(const Options &options, const std::vector<std::string> &file_options);

// The identity from --id or --id-file (exactly one of them, as the command's line says),
// checked by the identity rules.
bool read_identity(const Options &options, std::string &id);

// The namespace from --namespace, or "file".
bool read_namespace(const Options &options, std::string &ns);

// The passphrase of an encrypted file that the command reads: --passphrase-file's, read
// before the file, or else asked on the terminal when the file turns out to be encrypted.
struct ReadPassphrase {
    bool from_file = false;
    Bytes given;
};

bool prepare_passphrase(const Options &options, ReadPassphrase &passphrase);
PassphraseSource passphrase_for(const std::string &file, const ReadPassphrase &passphrase);

// How a new secret file is written: in the clear (--no-passphrase), or encrypted with
// --new-passphrase-file's passphrase or one typed twice on the terminal.
struct NewPassphrase {
    enum class Source { none, file, terminal } source = Source::terminal;
    Bytes passphrase;
};

// Decides before any work is done, so that a call that cannot get a passphrase refuses at
// once; the file is read here too.
bool plan_new_passphrase(const Options &options, const std::string &out, NewPassphrase &plan);

// The new passphrase, asked on the terminal if that is its source; nullptr for a file in
// the clear.
bool new_passphrase(NewPassphrase &plan, const std::string &out, const Bytes *&passphrase);

// Whether an output may be written: not one of the command's inputs, not an existing file
// unless --force, and never over an authority key (nor over an encrypted key, which may be
// one).
bool output_allowed(const std::string &out, const InputFiles &inputs, bool force);

// The inputs that a command reads besides its INPUTs, for output_allowed.
std::vector<std::string> option_inputs(const Options &options,
                                       const std::vector<std::string> &file_options);

#endif
