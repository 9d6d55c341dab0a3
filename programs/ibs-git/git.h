#ifndef IBS_GIT_GIT_H
#define IBS_GIT_GIT_H

// ibs-git: the signer and verifier that git runs for its x509 signature format, speaking
// the part of gpgsm's command line and status lines that git uses, over ibs.h's calls.

#include "core/bytes.h"
#include "programs/files/error.h"
#include "programs/files/input.h"
#include "programs/files/options.h"

#include <string>
#include <vector>

// The program's name, which begins each of its lines for the person.
constexpr const char *git_program = "ibs-git";

// The signatures' namespace: a signature made for git is accepted for nothing else.
constexpr const char *git_namespace = "git";

// What the command line asks for.
struct GitRequest {
    enum class Mode { none, sign, verify, help, version } mode = Mode::none;
    int status_fd = -1;     // the status lines' descriptor, or -1 for none
    std::string key;        // sign: the user key file, as git passes it
    std::string signature;  // verify: SIGFILE
    // The words as git wrote them, which gpgsm gets with a signature that is not ibs's.
    std::vector<std::string> words;
};

// gpgsm's words, as git writes them, in gpgsm's grammar; and ibs-git --help, which is written
// out: it tells how git is set up as much as what the options are (options_test holds each
// option that it names to the rows).
extern const CommandLine git_line;
extern const char git_help_text[];

// Reads gpgsm's words (argv without the program's name): "--status-fd=N" or
// "--status-fd N", "-bsau KEY" or its letters apart ("-b -s -a -u KEY"), "--verify SIGFILE
// -", "--keyid-format=..." (ignored), "--help" and "--version". False with the usage error
// in why.
bool parse_git_words(const std::vector<std::string> &words, GitRequest &request, std::string &why);

// The payload that git hands over on a descriptor: M, and the signer whom it names.
struct Payload {
    FileDigest m{};
    std::string role;   // "committer" or "tagger", or empty when the payload names neither
    std::string email;  // between '<' and '>' on that line, as git wrote it
};

// Hashes everything on fd as a stream, and reads the committer or tagger line of its header
// (the lines before the first empty one). IBS_FAILURE when fd cannot be read or hashed;
// IBS_MALFORMED, with the reason, when the header names its signer twice or in a line
// without "<EMAIL>".
ibs_status read_payload(int fd, Payload &payload, ibs_error &error);

// The files that `git config --type=path --get-all ibs.authority` names, read by running git
// (no shell). IBS_OK with none when none is configured; IBS_MALFORMED, with the reason, when
// one is a relative path; IBS_FAILURE with the reason when git cannot be run or fails.
ibs_status configured_authorities(std::vector<std::string> &files, ibs_error &error);

// The armour's label: the library's files say IBS SIGNATURE, git looks for SIGNED MESSAGE;
// the DER inside is the same. git_armour relabels what ibs_sign_digest wrote;
// library_armour relabels a signature that git hands over, and refuses (IBS_MALFORMED)
// one that does not begin and end as a SIGNED MESSAGE block, leaving the rest of the
// armour's rules to the library's reader.
ibs_status git_armour(const Bytes &library_file, std::string &git_file, ibs_error &error);
ibs_status library_armour(const Bytes &git_file, Bytes &library_file, ibs_error &error);

// Signing and verifying: how it ended, its line "ibs-git: WHY" for the person on standard
// error.
Failure git_sign(const GitRequest &request);
Failure git_verify(const GitRequest &request);

// Writes text to the status descriptor (none: nothing), or the failure when it cannot.
Failure write_status(int fd, const std::string &text);

// ibs-git's command line: prints how it failed, if it did, and returns the exit status
// (Exit's).
int run_ibs_git(int argc, char **argv);

#endif
