/*
 * Turns the words of a command line into one command's work and an exit status. run_ibs hands the
 * words to run_command, which finds the entry in commands, has parse_options fill an Options from
 * that command's CommandLine, and calls its run function. The commands that write files settle
 * usage, names, permission to write and the source of a passphrase before they compute, and write
 * last. Helpers mostly return false after printing their own error, or hand back a reason in why
 * for the caller to report, so each failure should be printed once. Where several inputs are
 * handled, the highest status wins.
 */
#include "command/commands.h"

#include "command/options.h"
#include "explain/page.h"
#include "explain/seeded.h"
#include "explain/walk.h"
#include "files/console.h"
#include "files/input.h"
#include "files/output.h"
#include "files/passphrase.h"
#include "formats/keys.h"
#include "formats/signature.h"
#include "formats/summary.h"
#include "profile/operations.h"
#include "profile/profile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// The order of the values matters: sign and verify combine the statuses of their inputs with
// std::max, so good, bad, good gives 1, and one failure among them gives 2.
constexpr int done = 0;
constexpr int bad_signature = 1;
constexpr int wrong_verdict = 1;  // explain only
constexpr int failed = 2;

const char version_text[] = "ibs 1.0 (the ibs profile, version 1)\n";

// A separate text that nothing ties to the commands table or to the status constants, so a change
// to either has to be repeated here.
const char main_help[] =
    "Usage: ibs COMMAND [OPTION]... [FILE]...\n"
    "Sign files with identity keys and verify them knowing only the authority's public key\n"
    "and the signer's name (Shamir's identity-based signature, the ibs profile version 1).\n"
    "\n"
    "Commands:\n"
    "  setup    make an authority: PREFIX.key (secret) and PREFIX.pub; print its fingerprint\n"
    "  extract  make the user key of an identity with the authority's secret key\n"
    "  sign     sign files with a user key\n"
    "  verify   check files' signatures for an authority, an identity and a namespace\n"
    "  show     say what a file of ibs holds (never a secret value)\n"
    "  explain  walk through the scheme number by number, for learning it\n"
    "\n"
    "'ibs COMMAND --help' describes a command; 'ibs --version' prints the version.\n"
    "Exit status: 0 done (every signature good), 1 a bad signature or, for explain, a\n"
    "verdict that did not come out as the walk says, 2 anything else.\n";

// After the help text come the options that take a value, the flags that take none, and the least
// and the greatest number of INPUTs. The help is prose for the reader only, so a new option has to
// be added both there and to a list.
const CommandLine setup_line = {
    "setup",
    "Usage: ibs setup [--out PREFIX] [--new-passphrase-file FILE | --no-passphrase]\n"
    "Makes a new authority: its secret key PREFIX.key and its public key PREFIX.pub\n"
    "(PREFIX: authority), and prints its fingerprint. Refuses if either file exists.\n"
    "\n"
    "  --out PREFIX                  the files' names less .key and .pub\n"
    "  --new-passphrase-file FILE    encrypt PREFIX.key with FILE's first line\n"
    "  --no-passphrase               write PREFIX.key in the clear\n"
    "Otherwise the passphrase is asked twice on the terminal.\n",
    {"--out", "--new-passphrase-file"},
    {"--no-passphrase"},
    0,
    0,
};

// The table cannot say that exactly one of --id and --id-file is needed, or that --authority and
// --out are required; read_identity and run_extract see to that.
const CommandLine extract_line = {
    "extract",
    "Usage: ibs extract --authority PREFIX.key (--id ID | --id-file FILE) --out FILE\n"
    "                   [--passphrase-file FILE] [--new-passphrase-file FILE | --no-passphrase]\n"
    "                   [--force]\n"
    "Makes the user key of the identity ID with the authority's secret key.\n"
    "\n"
    "  --authority PREFIX.key        the authority's secret key\n"
    "  --id ID                       the identity, such as 'alice@example.org 2027'\n"
    "  --id-file FILE                the identity as FILE's bytes, less one line end\n"
    "  --out FILE                    the user key to write\n"
    "  --passphrase-file FILE        the authority key's passphrase, if it is encrypted\n"
    "  --new-passphrase-file FILE    encrypt the user key with FILE's first line\n"
    "  --no-passphrase               write the user key in the clear\n"
    "  --force                       replace an existing FILE (never an authority key)\n"
    "Passphrases not given in files are asked on the terminal.\n",
    {"--authority", "--id", "--id-file", "--out", "--passphrase-file", "--new-passphrase-file"},
    {"--no-passphrase", "--force"},
    0,
    0,
};

// The last value is the largest std::size_t, so the number of INPUTs has no practical limit.
// run_sign itself restricts it to one when --out is given.
const CommandLine sign_line = {
    "sign",
    "Usage: ibs sign --key FILE [--namespace NS] [--out SIG] [--passphrase-file FILE]\n"
    "                [--force] INPUT...\n"
    "Signs each INPUT with the user key FILE into INPUT.sig.\n"
    "\n"
    "  --key FILE                    the user key\n"
    "  --namespace NS                what the signatures are for (default: file)\n"
    "  --out SIG                     the signature of a single INPUT (- for standard output)\n"
    "  --passphrase-file FILE        the user key's passphrase, if it is encrypted\n"
    "  --force                       replace existing signatures\n"
    "An INPUT of - is standard input, and needs --out.\n",
    {"--key", "--namespace", "--out", "--passphrase-file"},
    {"--force"},
    1,
    static_cast<std::size_t>(-1),
};

// verify writes no file, so it has no --force and its list of flags is empty.
const CommandLine verify_line = {
    "verify",
    "Usage: ibs verify --authority PREFIX.pub (--id ID | --id-file FILE) [--namespace NS]\n"
    "                  [--signature SIG] INPUT...\n"
    "Checks that INPUT.sig is a good signature of each INPUT by the identity ID under the\n"
    "authority, for the namespace NS, and prints \"INPUT: Good signature from ID\" for each.\n"
    "\n"
    "  --authority PREFIX.pub        the authority's public key\n"
    "  --id ID                       the identity that must have signed\n"
    "  --id-file FILE                the identity as FILE's bytes, less one line end\n"
    "  --namespace NS                what the signatures must be for (default: file)\n"
    "  --signature SIG               the signature of a single INPUT (- for standard input)\n"
    "An INPUT of - is standard input, and needs --signature.\n"
    "Exit status: 0 every signature good, 1 a bad signature, 2 anything else.\n",
    {"--authority", "--id", "--id-file", "--namespace", "--signature"},
    {},
    1,
    static_cast<std::size_t>(-1),
};

// Exactly one INPUT, on which run_show relies when it takes the first without looking.
const CommandLine show_line = {
    "show",
    "Usage: ibs show FILE\n"
    "Says what a file of ibs holds: its kind, its authority's fingerprint, its identity and\n"
    "its namespace; never a secret value, and an encrypted key is not decrypted.\n",
    {},
    {},
    1,
    1,
};

const CommandLine explain_line = {
    "explain",
    "Usage: ibs explain [--seed N]\n"
    "Walks through Shamir's identity-based signature number by number: the\n"
    "demonstration's two runs, the forgery that its e = 3 allows, and why the same\n"
    "attempt fails under the ibs profile. Every run draws fresh numbers.\n"
    "\n"
    "  --seed N                      repeat a walk: its numbers come from N, a whole\n"
    "                                number below 2^64, and are not random\n"
    "Exit status: 0 every verdict came out as the walk says, 1 one did not,\n"
    "2 anything else.\n",
    {"--seed"},
    {},
    0,
    0,
};

// A file's name as ibs prints it: "-" stays "-".
std::string shown(const std::string &name)
{
    return escape_text(name);
}

// One error line: "ibs: NAME: WHY".
void report(const std::string &name, const std::string &why)
{
    // Only the name is escaped here; why goes out as it is, so a caller that puts a file name or
    // other given text into it must escape that part itself.
    print_error("ibs: " + shown(name) + ": " + why + "\n");
}

// Prints, for example, "ibs: sign: needs --key FILE (see ibs sign --help)". It only prints; the
// caller still has to return failed. Here why is escaped, since it may quote what the user typed.
void usage_error(const CommandLine &line, const std::string &why)
{
    print_error(std::string("ibs: ") + line.name + ": " + escape_text(why) + " (see ibs "
                + line.name + " --help)\n");
}

// Writes text to standard output; false when it cannot.
bool say(const std::string &text)
{
    // Callers turn false into the status failed, so output that was lost is not taken for success.
    return print_out(text);
}

// Every name that the command line gives must be UTF-8 text.
bool check_name(const std::string &name)
{
    if (valid_utf8(name))
        return true;
    report(name, "the file's name is not valid UTF-8");
    return false;
}

// file_options names the options whose values are file names, so --id and --namespace do not
// belong in it; they have checks of their own.
bool check_names(const Options &options, const std::vector<std::string> &file_options)
{
    // Goes on after a bad name, so that one call reports them all.
    bool all = true;
    for (const std::string &option : file_options)
        if (options.has(option) && !check_name(options.value(option)))
            all = false;
    return all;
}

// The identity from --id or --id-file, checked by the identity rules.
bool read_identity(const CommandLine &line, const Options &options, std::string &id)
{
    // The two sides are equal when both options are given and also when neither is, and both cases
    // are refused.
    if (options.has("--id") == options.has("--id-file")) {
        usage_error(line, "needs one of --id ID and --id-file FILE");
        return false;
    }
    std::string why;
    if (options.has("--id")) {
        // Taken as typed; unlike a file's content, no line end is cut from it.
        id = options.value("--id");
        if (!check_identity(id, why)) {
            print_error("ibs: --id " + escape_text(id) + ": " + why + "\n");
            return false;
        }
        return true;
    }
    const std::string file = options.value("--id-file");
    Bytes content;
    if (!read_small_file(file, content, why)) {
        report(file, why);
        return false;
    }
    // Cuts one line end only, as editors add it: "alice\r\n" goes from 7 bytes to 5, while
    // "alice\n\n" keeps its first line feed, and a carriage return without a line feed after it
    // stays. The tests of length keep an empty file from being indexed before its start.
    std::size_t length = content.size();
    if (length > 0 && content[length - 1] == '\n') {
        --length;
        if (length > 0 && content[length - 1] == '\r')
            --length;
    }
    id.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(length));
    // The same rules as for --id, but the error names the file, since that is what the user has to
    // mend.
    if (!check_identity(id, why)) {
        report(file, why);
        return false;
    }
    return true;
}

// The namespace from --namespace, or "file".
bool read_namespace(const Options &options, std::string &ns)
{
    // The default goes through the same check as a given namespace.
    ns = options.value("--namespace", default_namespace);
    std::string why;
    if (check_namespace(ns, why))
        return true;
    print_error("ibs: --namespace " + escape_text(ns) + ": " + why + "\n");
    return false;
}

// The passphrase of an encrypted file that the command reads: --passphrase-file's, read
// before the file, or else asked on the terminal when the file turns out to be encrypted.
struct ReadPassphrase {
    // Says where the passphrase comes from, so that passphrase_for need not judge by whether given
    // is empty.
    bool from_file = false;
    Bytes given;
};

bool prepare_passphrase(const Options &options, ReadPassphrase &passphrase)
{
    // No option is no error: the file may not be encrypted, and that is not known yet. from_file
    // stays false, which leads to the terminal if a passphrase is needed.
    if (!options.has("--passphrase-file"))
        return true;
    const std::string file = options.value("--passphrase-file");
    std::string why;
    if (!read_passphrase_file(file, passphrase.given, why)) {
        report(file, why);
        return false;
    }
    passphrase.from_file = true;
    return true;
}

// The function returned keeps references to both arguments, so they must outlive it. The callers
// pass named locals and use it within the same decode call; a temporary string as file would
// dangle.
PassphraseSource passphrase_for(const std::string &file, const ReadPassphrase &passphrase)
{
    return [&file, &passphrase](Bytes &out, std::string &why) {
        if (passphrase.from_file) {
            out = passphrase.given;
            return true;
        }
        // Looked at only when a passphrase is really asked for, so a key in the clear can be used
        // without a terminal.
        if (!have_terminal()) {
            why = "it is encrypted, and there is no terminal to ask for its passphrase: give "
                  "--passphrase-file FILE";
            return false;
        }
        return ask_passphrase("Passphrase for " + shown(file) + ": ", out, why);
    };
}

// How a new secret file is written: in the clear (--no-passphrase), or encrypted with
// --new-passphrase-file's passphrase or one typed twice on the terminal.
struct NewPassphrase {
    // The default stands when neither option is given; plan_new_passphrase then only makes sure
    // that there is a terminal.
    enum class Source { none, file, terminal } source = Source::terminal;
    // Filled by plan_new_passphrase from the file or by new_passphrase from the terminal, and left
    // empty for a file in the clear.
    Bytes passphrase;
};

// Decides before any work is done, so that a call that cannot get a passphrase refuses at
// once; the file is read here too.
bool plan_new_passphrase(const CommandLine &line, const Options &options, const std::string &out,
                         NewPassphrase &plan)
{
    // Checked first, since the branches below would otherwise let --no-passphrase win silently and
    // write a secret in the clear although a passphrase was given.
    if (options.flag("--no-passphrase") && options.has("--new-passphrase-file")) {
        usage_error(line, "--no-passphrase and --new-passphrase-file exclude each other");
        return false;
    }
    std::string why;
    if (options.flag("--no-passphrase")) {
        plan.source = NewPassphrase::Source::none;
    } else if (options.has("--new-passphrase-file")) {
        plan.source = NewPassphrase::Source::file;
        const std::string file = options.value("--new-passphrase-file");
        if (!read_passphrase_file(file, plan.passphrase, why)) {
            report(file, why);
            return false;
        }
    } else if (!have_terminal()) {
        // The error names the output, because that is the file whose passphrase cannot be asked.
        report(out, "no terminal to ask for its new passphrase: give --new-passphrase-file FILE "
                    "or --no-passphrase");
        return false;
    }
    return true;
}

// The new passphrase, asked on the terminal if that is its source; nullptr for a file in
// the clear.
bool new_passphrase(NewPassphrase &plan, const std::string &out, const Bytes *&passphrase)
{
    // On success the pointer is null for a file in the clear, or else points into plan, so plan
    // must live until the file has been encoded.
    passphrase = nullptr;
    if (plan.source == NewPassphrase::Source::none)
        return true;
    std::string why;
    // A passphrase from a file is already in the plan, so the prompt is skipped. A failure is
    // reported here, and callers return without a message of their own.
    if (plan.source == NewPassphrase::Source::terminal
        && !ask_new_passphrase(shown(out), plan.passphrase, why)) {
        report(out, why);
        return false;
    }
    passphrase = &plan.passphrase;
    return true;
}

// Whether an output may be written: not one of the command's inputs, not an existing file
// unless --force, and never over an authority key (nor over an encrypted key, which may be
// one).
bool output_allowed(const std::string &out, const InputFiles &inputs, bool force)
{
    // Standard output replaces no file, so none of the rules below apply to it.
    if (out == "-")
        return true;
    // Comes before the look at --force, which therefore does not lift it: signing with --key k
    // --out k --force is refused and the key survives.
    if (is_input(inputs, out)) {
        report(out, "is also an input of this command: not written");
        return false;
    }
    if (!file_exists(out))
        return true;
    if (!force) {
        report(out, "already exists (--force replaces it)");
        return false;
    }
    Bytes text;
    FileSummary summary;
    std::string why;
    // Reached only with --force and an existing file. What the file holds decides, not its name.
    // Both kinds of authority key are kept, as is an encrypted key, because its kind cannot be
    // told without decrypting it. Other files, such as a signature or a user key in the clear, may
    // be replaced.
    if (read_small_file(out, text, why) && describe_file(text, summary, why)
        && (summary.kind == FileKind::authority_private_key
            || summary.kind == FileKind::authority_public_key
            || summary.kind == FileKind::encrypted_private_key)) {
        report(out, summary.kind == FileKind::encrypted_private_key
                        ? "is an encrypted key, which may be an authority's: --force does not "
                          "replace it"
                        : "is an authority key: --force does not replace it");
        return false;
    }
    return true;
}

// The inputs that a command reads besides its INPUTs, for output_allowed.
std::vector<std::string> option_inputs(const Options &options,
                                       const std::vector<std::string> &file_options)
{
    // Options that were not given are left out, so the list holds only names that the user gave.
    std::vector<std::string> inputs;
    for (const std::string &option : file_options)
        if (options.has(option))
            inputs.push_back(options.value(option));
    return inputs;
}

int run_setup(const Options &options)
{
    const std::string prefix = options.value("--out", "authority");
    if (!check_names(options, {"--out", "--new-passphrase-file"}))
        return failed;
    // setup makes two files from the prefix, so standard output cannot stand for it.
    if (prefix == "-") {
        usage_error(setup_line, "writes two files: --out takes a PREFIX, not -");
        return failed;
    }
    const std::string key_file = prefix + ".key";
    const std::string pub_file = prefix + ".pub";
    // Both files are checked before a passphrase is asked or a key is made, so a refusal costs
    // nothing and leaves nothing behind.
    for (const std::string &file : {key_file, pub_file}) {
        if (file_exists(file)) {
            report(file, "already exists: setup never replaces an authority's files");
            return failed;
        }
    }
    // The plan comes first and the prompt second; when either fails it has already printed why.
    // passphrase points into plan, which is why both live until the key has been encoded.
    NewPassphrase plan;
    const Bytes *passphrase = nullptr;
    if (!plan_new_passphrase(setup_line, options, key_file, plan)
        || !new_passphrase(plan, key_file, passphrase))
        return failed;

    AuthorityKey key;
    Bytes key_text;
    std::string why;
    // Both texts are complete in memory before the first file is written, so a failure here has
    // nothing to undo. A null passphrase means that the key is encoded in the clear.
    if (!generate_authority_key(key, why)
        || !encode_authority_key_file(key, passphrase, key_text, why)) {
        report(key_file, why);
        return failed;
    }
    const Bytes pub_text = encode_authority_public_file(key.pub);
    // The secret key goes first. Both writes pass false where extract and sign pass --force, so
    // replacing is not asked for even if a file has appeared since the check above.
    if (!put_file(key_file, key_text, Secrecy::secret_file, false, why)) {
        report(key_file, why);
        return failed;
    }
    if (!put_file(pub_file, pub_text, Secrecy::public_file, false, why)) {
        report(pub_file, why);
        // Without its public half the secret key is taken back, or the next setup would refuse
        // because the file exists. A failed removal is reported as well, so that the user knows
        // the file is still there.
        std::string remove_why;
        if (!remove_file(key_file, remove_why))
            report(key_file, remove_why);
        return failed;
    }
    // The fingerprint is the third output: without it the authority's files are taken back,
    // so that a failed setup leaves nothing that a new one would refuse to replace.
    if (!say(to_hex(key.pub.fingerprint.data(), key.pub.fingerprint.size()) + "\n")) {
        report("-", "cannot write to standard output");
        // Goes on to the key file even if the public one cannot be removed; each failure gets its
        // own line.
        for (const std::string &file : {pub_file, key_file}) {
            std::string remove_why;
            if (!remove_file(file, remove_why))
                report(file, remove_why);
        }
        return failed;
    }
    return done;
}

int run_extract(const Options &options)
{
    // --out is in this list because its name must be valid too. It is missing from the list of
    // inputs given to output_allowed below, where it would count as an input of itself and always
    // be refused.
    const std::vector<std::string> file_options = {"--authority", "--id-file", "--out",
                                                   "--passphrase-file", "--new-passphrase-file"};
    if (!options.has("--authority") || !options.has("--out")) {
        usage_error(extract_line, "needs --authority PREFIX.key and --out FILE");
        return failed;
    }
    const std::string authority_file = options.value("--authority");
    const std::string out = options.value("--out");
    if (out == "-") {
        usage_error(extract_line, "writes the user key to a file: --out takes a FILE, not -");
        return failed;
    }
    std::string id;
    ReadPassphrase passphrase;
    NewPassphrase plan;
    // The order matters: each test reports its own error, and the first failure ends the chain.
    // Names and identity come before any look at the output, and all of it before the authority's
    // key is read, so a call that has to be refused asks for no passphrase.
    if (!check_names(options, file_options) || !read_identity(extract_line, options, id)
        || !output_allowed(
            out,
            identify_inputs(option_inputs(options, {"--authority", "--id-file", "--passphrase-file",
                                                    "--new-passphrase-file"})),
            options.flag("--force"))
        || !plan_new_passphrase(extract_line, options, out, plan)
        || !prepare_passphrase(options, passphrase))
        return failed;

    Bytes text;
    AuthorityKey authority;
    std::string why;
    // The passphrase is handed over as a function and not as a value, so that decoding can ask for
    // it after it has looked at the text.
    if (!read_small_file(authority_file, text, why)
        || !decode_authority_key_file(text, passphrase_for(authority_file, passphrase), authority,
                                      why)) {
        report(authority_file, why);
        return failed;
    }
    const Bytes *new_pass = nullptr;
    UserKey user;
    Bytes user_text;
    // Asked only once the authority's key has been opened, so a wrong passphrase for that key does
    // not come after the new one was typed twice. It reports its own failure, hence a test apart
    // from the next.
    if (!new_passphrase(plan, out, new_pass))
        return failed;
    // Making, encoding and writing stop at the first failure, and the write is last, so an
    // existing file is not touched unless a complete new key is ready.
    if (!extract_user_key(authority, id, user, why)
        || !encode_user_key_file(user, new_pass, user_text, why)
        || !put_file(out, user_text, Secrecy::secret_file, options.flag("--force"), why)) {
        report(out, why);
        return failed;
    }
    return done;
}

// Signs one INPUT into out with the loaded key.
int sign_one(const UserKey &user, const std::string &ns, const std::string &input,
             const std::string &out, const InputFiles &inputs, bool force)
{
    // out is checked as well, since it is often derived from the input's name. Whether it may be
    // written is settled before the input is hashed, so a refusal does not wait for a large file
    // to be read.
    if (!check_name(input) || !check_name(out) || !output_allowed(out, inputs, force))
        return failed;
    FileDigest m{};
    std::string why;
    // A failure here is the input's and is reported under its name; those further down are
    // reported under the output's.
    if (!hash_file(input, m, why)) {
        report(input, why);
        return failed;
    }
    Signature signature;
    Bytes text;
    // The write comes last in the chain, so a failed signing or encoding leaves an old signature
    // as it was, even with --force.
    if (!sign_digest(user, ns, m, signature, why) || !encode_signature_file(signature, text, why)
        || !put_file(out, text, Secrecy::public_file, force, why)) {
        report(out, why);
        return failed;
    }
    return done;
}

int run_sign(const Options &options)
{
    if (!options.has("--key")) {
        usage_error(sign_line, "needs --key FILE");
        return failed;
    }
    // With two INPUTs, both signatures would go to the same place.
    if (options.has("--out") && options.inputs.size() > 1) {
        usage_error(sign_line, "--out is for a single INPUT");
        return failed;
    }
    // Without --out the signature of standard input would go to a file called "-.sig". The loop
    // ends before anything is signed, so such a call does nothing by halves.
    for (const std::string &input : options.inputs) {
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
    // The key is loaded and checked once, before the first INPUT, and serves them all. A key that
    // fails the check signs nothing.
    if (!read_small_file(key_file, text, why)
        || !decode_user_key_file(text, passphrase_for(key_file, passphrase), user, why)
        || !check_user_key(user, why)) {
        report(key_file, why);
        return failed;
    }

    // Holds all INPUTs together and not just the current one, so that no signature can overwrite a
    // file still to be signed: with --force a a.sig, the signature of a would land on the second
    // INPUT and is refused.
    std::vector<std::string> names = option_inputs(options, {"--key", "--passphrase-file"});
    names.insert(names.end(), options.inputs.begin(), options.inputs.end());
    const InputFiles inputs = identify_inputs(names);
    int status = done;
    for (const std::string &input : options.inputs) {
        const std::string out = options.value("--out", input + ".sig");
        // A failed INPUT does not stop the rest, and std::max keeps its 2 when a later one gives
        // 0.
        status = std::max(status, sign_one(user, ns, input, out, inputs, options.flag("--force")));
    }
    return status;
}

// What verifying one INPUT needs: its signature, read from sig_file, and its digest. False
// with the file to name and why, which the caller reports in its turn.
bool read_for_verify(const std::string &input, const std::string &sig_file,
                     PendingVerification &check, std::string &name, std::string &why)
{
    // Both names are checked before either file is opened. Nothing is printed here, because the
    // verdicts on earlier inputs may still be waiting in the batch and have to come out first.
    for (const std::string *file : {&input, &sig_file}) {
        if (!valid_utf8(*file)) {
            name = *file;
            why = "the file's name is not valid UTF-8";
            return false;
        }
    }
    Bytes text;
    // The signature is read before the input is hashed, so a missing or malformed one shows
    // without reading a large file. name is set on each failing path, which the caller needs for
    // its report.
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
    // Entry k here belongs to entry k of files, so the two lists must be filled and cleared
    // together.
    std::vector<PendingVerification> checks;
    std::vector<std::pair<std::string, std::string>> files;
};

// Verifies the batch and reports each verdict in turn; the highest status.
int finish_batch(const AuthorityPublicKey &authority, const std::string &id, const BIGNUM *i,
                 const std::string &ns, VerifyBatch &batch)
{
    // Leaves a verdict in each entry of checks, with the reason in why when it is not good. The
    // batch may be empty here: run_verify calls this at its end even when the last batch was just
    // full, and the result is then done.
    verify_digests(authority, id, i, ns, batch.checks);
    int status = done;
    for (std::size_t k = 0; k < batch.checks.size(); ++k) {
        const PendingVerification &check = batch.checks[k];
        const auto &[input, sig_file] = batch.files[k];
        if (check.verdict == Verdict::good) {
            // A verdict that cannot be printed counts as a failure, although the signature is
            // good: the reader of the output would not learn of it.
            if (!say(shown(input) + ": Good signature from " + id + "\n")) {
                report("-", "cannot write to standard output");
                status = failed;
            }
        } else if (check.verdict == Verdict::bad) {
            report(sig_file, "bad signature: " + check.why);
            status = std::max(status, bad_signature);
        } else {
            // Neither good nor bad: the check could not be carried out. Plain assignment is
            // enough, because failed is the highest status and the std::max above cannot lower it
            // again.
            report(sig_file, check.why);
            status = failed;
        }
    }
    // Empties both lists for the next batch, which run_verify builds in the same object.
    batch.checks.clear();
    batch.files.clear();
    return status;
}

int run_verify(const Options &options)
{
    if (!options.has("--authority")) {
        usage_error(verify_line, "needs --authority PREFIX.pub");
        return failed;
    }
    if (options.has("--signature") && options.inputs.size() > 1) {
        usage_error(verify_line, "--signature is for a single INPUT");
        return failed;
    }
    for (const std::string &input : options.inputs) {
        // Standard input has no name to derive a signature file from, and it can be read only
        // once, so it cannot serve as the input and the signature together.
        if (input == "-" && (!options.has("--signature") || options.value("--signature") == "-")) {
            usage_error(verify_line, "verifying standard input needs --signature SIG, a file");
            return failed;
        }
    }
    const std::string authority_file = options.value("--authority");
    std::string id;
    std::string ns;
    if (!check_names(options, {"--authority", "--id-file", "--signature"})
        || !read_identity(verify_line, options, id) || !read_namespace(options, ns))
        return failed;

    Bytes text;
    AuthorityPublicKey authority;
    // The context and the identity's value are made once and serve every batch, since authority
    // and identity are the same for the whole call.
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    // Set beforehand for the two null tests below, which give no reason of their own; a call that
    // fails later puts its own text in its place.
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
        // A given --signature is used as it is, which works only because more than one INPUT was
        // refused above.
        const std::string sig_file = options.value("--signature", input + ".sig");
        PendingVerification check;
        std::string name;
        if (!read_for_verify(input, sig_file, check, name, why)) {
            // The verdicts on the files before it come first; this one fails the call anyway.
            (void)finish_batch(authority, id, i.get(), ns, batch);
            report(name, why);
            status = failed;
            // The remaining inputs are still verified; the call as a whole ends with 2.
            continue;
        }
        // The check is moved into the batch and must not be used afterwards. The names are added
        // right behind it to keep the two lists in step.
        batch.checks.push_back(std::move(check));
        batch.files.emplace_back(input, sig_file);
        if (batch.checks.size() == verify_batch_size)
            status = std::max(status, finish_batch(authority, id, i.get(), ns, batch));
    }
    // Takes what the loop left over: with three inputs more than two full batches, the loop
    // verifies two batches and this call the last three.
    return std::max(status, finish_batch(authority, id, i.get(), ns, batch));
}

// There is no default case, so a compiler can warn when a new kind is missing. A signature leaves
// the switch by break and shares the return at the end, which also gives the function a value on
// every path.
const char *kind_name(FileKind kind)
{
    switch (kind) {
    case FileKind::authority_public_key:
        return "authority public key";
    case FileKind::authority_private_key:
        return "authority private key";
    case FileKind::user_key:
        return "user key";
    case FileKind::encrypted_private_key:
        return "encrypted private key (an authority's or a user's)";
    case FileKind::signature:
        break;
    }
    return "signature";
}

int run_show(const Options &options)
{
    const std::string &file = options.inputs.front();
    Bytes text;
    FileSummary summary;
    std::string why;
    if (!check_name(file))
        return failed;
    // No passphrase is asked for on this path, so an encrypted key is described just by what
    // describe_file finds in its text.
    if (!read_small_file(file, text, why) || !describe_file(text, summary, why)) {
        report(file, why);
        return failed;
    }
    std::string lines = shown(file) + ": " + kind_name(summary.kind) + "\n";
    // Each of these lines appears only if the summary has that part. The text is collected and
    // printed in one go.
    if (summary.has_fingerprint)
        lines +=
            "authority: " + to_hex(summary.fingerprint.data(), summary.fingerprint.size()) + "\n";
    if (!summary.identity.empty())
        lines += "identity: " + summary.identity + "\n";
    if (!summary.ns.empty())
        lines += "namespace: " + summary.ns + "\n";
    if (!say(lines)) {
        report("-", "cannot write to standard output");
        return failed;
    }
    return done;
}

// A seed: decimal digits, at most 2^64 - 1.
bool read_seed(const std::string &text, std::uint64_t &seed)
{
    // The largest value, 18446744073709551615, has 20 digits, so more are refused, leading zeros
    // included. An empty text must be refused here, since the loop would pass it as 0.
    if (text.empty() || text.size() > 20)
        return false;
    seed = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Asks before multiplying whether seed * 10 + digit still fits, because unsigned overflow
        // would wrap unnoticed. With seed = 1844674407370955161, digit 5 gives the same number on
        // the right and passes; digit 6 gives 1844674407370955160 and is refused.
        if (seed > (UINT64_MAX - digit) / 10)
            return false;
        seed = seed * 10 + digit;
    }
    return true;
}

int run_explain(const Options &options)
{
    std::uint64_t seed = 0;
    // Kept apart from the value because 0 is a valid seed; without --seed the opening gets a null
    // pointer instead.
    const bool seeded = options.has("--seed");
    if (seeded && !read_seed(options.value("--seed"), seed)) {
        usage_error(explain_line, "--seed takes a whole number from 0 to 18446744073709551615");
        return failed;
    }
    // Held until the walk is done; the generator must be in place before its first number.
    SeededGenerator generator;
    if (seeded && !use_seeded_generator(seed, generator)) {
        report(explain_line.name, "cannot seed the library's random generator");
        return failed;
    }

    // Each part is printed as soon as it is done: the profile's key takes a moment.
    Page page;
    // One Walk and one Page go through all the parts in the order of walk_parts, so a part can
    // build on the numbers that earlier ones left.
    Walk walk;
    walk_opening(page, seeded ? &seed : nullptr);
    for (const WalkPart part : walk_parts) {
        part(walk, page);
        // Printed before the test for a failure, so the reader also sees what the part had written
        // when it stopped.
        if (!say(page.text)) {
            report("-", "cannot write to standard output");
            return failed;
        }
        // Without this the next part's text would be printed behind a repeat of this one.
        page.text.clear();
        // A value that could not be computed ends the walk with 2. A verdict that came out
        // otherwise than foretold is collected in wrong, lets the walk go on, and gives 1 at the
        // end.
        if (!page.failed.empty()) {
            report(explain_line.name, "cannot compute " + page.failed);
            return failed;
        }
    }
    walk_closing(page);
    if (!say(page.text)) {
        report("-", "cannot write to standard output");
        return failed;
    }
    for (const std::string &line : page.wrong)
        report(explain_line.name, line);
    return page.wrong.empty() ? done : wrong_verdict;
}

struct Command {
    // Points to one of the constants above, which live as long as the program.
    const CommandLine *line;
    int (*run)(const Options &options);
};

// run_command knows only what stands here, so a new command needs an entry as well as its
// CommandLine and its function.
const Command commands[] = {
    {&setup_line, run_setup},   {&extract_line, run_extract}, {&sign_line, run_sign},
    {&verify_line, run_verify}, {&show_line, run_show},       {&explain_line, run_explain},
};

int run_command(const std::vector<std::string> &words)
{
    if (words.empty()) {
        print_error("ibs: no command given (see ibs --help)\n");
        return failed;
    }
    const std::string &name = words.front();
    // Recognised only as the first word; words after it are ignored. After a command's name,
    // --help belongs to that command.
    if (name == "--help")
        return say(main_help) ? done : failed;
    if (name == "--version")
        return say(version_text) ? done : failed;
    for (const Command &command : commands) {
        if (name != command.line->name)
            continue;
        Options options;
        std::string why;
        // The command's own name is left out, so the parser sees only its options and INPUTs.
        if (!parse_options(*command.line, {words.begin() + 1, words.end()}, options, why)) {
            usage_error(*command.line, why);
            return failed;
        }
        // Tested before the command runs, so a call such as ibs sign --help is not refused by
        // run_sign for the lack of --key.
        if (options.help)
            return say(command.line->help) ? done : failed;
        return command.run(options);
    }
    print_error("ibs: unknown command " + escape_text(name) + " (see ibs --help)\n");
    return failed;
}

}  // namespace

int run_ibs(int argc, char **argv)
{
    // An allocation that fails anywhere in a command ends here as status 2. The message is a
    // literal written with std::fputs, because building a string as report does could need memory
    // that is not there.
    try {
        // Skips the program's name. With argc = 3 two words are passed on; std::min keeps the
        // start from passing the end when argc is 0, and the list is then empty, as it is for 1.
        return run_command({argv + std::min(argc, 1), argv + argc});
    } catch (const std::bad_alloc &) {
        (void)std::fputs("ibs: out of memory\n", stderr);
        return failed;
    }
}
