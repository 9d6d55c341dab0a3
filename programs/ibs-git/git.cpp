#include "programs/ibs-git/git.h"

#include "core/text.h"
#include "programs/files/descriptor.h"
#include "programs/files/terminal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char version_text[] = "ibs-git 1.0 (the ibs profile, version 1)\n";

}  // namespace

const char git_help_text[] =
    "Usage: ibs-git [--status-fd=N] -bsau KEY           sign standard input\n"
    "       ibs-git [--status-fd=N] --verify SIGFILE -  verify SIGFILE of it\n"
    "git's signer and verifier for gpg.format x509 (gpg.x509.program ibs-git).\n"
    "\n"
    "Signing writes the signature (namespace git) of the payload on standard input\n"
    "to standard output. KEY is the user key file (user.signingkey; a leading ~/\n"
    "is $HOME/), whose identity must be the email of the payload's committer or\n"
    "tagger; an encrypted key's passphrase is asked on the terminal. Verifying\n"
    "trusts the authorities that `git config --get-all ibs.authority` names.\n"
    "\n"
    "  --status-fd=N        write gpgsm's status lines to descriptor N\n"
    "  -b -s -a -u KEY      sign with KEY (also together: -bsau KEY)\n"
    "  --verify SIGFILE -   check SIGFILE against the payload on standard input\n"
    "  --keyid-format=F     ignored\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 signed or a good signature, 1 a bad signature, 2 anything else.\n";

namespace {

// A descriptor's number: decimal digits alone, within an int.
bool is_fd(const std::string &text)
{
    return !text.empty() && text.size() <= 9
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// gpgsm's options that git writes, a handle each.
constexpr Valued status_fd{0};
constexpr Flag detach_sign{1};   // -b
constexpr Flag sign{2};          // -s
constexpr Flag armor{3};         // -a
constexpr Valued local_user{4};  // -u KEY
constexpr Flag verify{5};
constexpr Valued keyid_format{6};

// What the usage errors say of a value that is missing or refused, and the value that must
// be joined to its option ("--keyid-format=long": "--keyid-format" alone is unknown).
constexpr ValueRule descriptor_rule{"a descriptor's number", is_fd};
constexpr ValueRule key_rule{"KEY"};
constexpr ValueRule joined_rule{"a value", nullptr, true};

}  // namespace

// -b, -s, -a and -u have no long names here: gpgsm's would pass for options that git never
// writes.
const CommandLine git_line = {
    "ibs-git",
    "",
    {
        {status_fd, "--status-fd", 0, "N", "write gpgsm's status lines to descriptor N",
         Need::optional, nullptr, descriptor_rule},
        {detach_sign, nullptr, 'b', "sign (with -s, -a and -u KEY)"},
        {sign, nullptr, 's', "sign (with -b, -a and -u KEY)"},
        {armor, nullptr, 'a', "sign (with -b, -s and -u KEY)"},
        {local_user, nullptr, 'u', "KEY", "sign with KEY (also together: -bsau KEY)",
         Need::optional, nullptr, key_rule},
        {verify, "--verify", 0, "check SIGFILE against the payload on standard input"},
        {keyid_format, "--keyid-format", 0, "F", "ignored", Need::optional, nullptr, joined_rule},
    },
    nullptr,
    0,
    static_cast<std::size_t>(-1),
    "SIGFILE",
    "ibs-git",
    Grammar::gpgsm,
};

namespace {

// What the options ask for, once all are read.
bool decide(const Options &options, GitRequest &request, std::string &why)
{
    const bool letters[] = {options.has(detach_sign), options.has(sign), options.has(armor),
                            options.has(local_user)};
    const bool any_letter =
        std::find(std::begin(letters), std::end(letters), true) != std::end(letters);
    const std::vector<std::string> &operands = options.inputs;
    if (options.has(verify)) {
        if (any_letter) {
            why = "--verify does not sign";
            return false;
        }
        if (operands.size() != 2 || operands[1] != "-") {
            why = "--verify takes SIGFILE and -";
            return false;
        }
        request.mode = GitRequest::Mode::verify;
        request.signature = operands[0];
        return true;
    }
    if (!any_letter) {
        why = "nothing to do: give -bsau KEY or --verify SIGFILE -";
        return false;
    }
    for (std::size_t k = 0; k < std::size(letters); ++k) {
        if (!letters[k]) {
            why = std::string("signing needs -b, -s, -a and -u KEY; -") + "bsau"[k] + " is missing";
            return false;
        }
    }
    if (!operands.empty()) {
        why = "signing reads standard input alone, not " + escape_text(operands[0]);
        return false;
    }
    request.mode = GitRequest::Mode::sign;
    request.key = options.value(local_user);
    return true;
}

// git keeps its signer's standard error to itself (2.39 shows only "gpg failed to sign the
// data"), so a signing that fails says why on the terminal too.
Failure sign_telling(const GitRequest &request)
{
    Failure failure = git_sign(request);
    if (failure)
        tell_terminal(failure_lines(git_program, failure));
    return failure;
}

Failure run_words(const std::vector<std::string> &words)
{
    GitRequest request;
    std::string why;
    if (!parse_git_words(words, request, why))
        return failure_of(Exit::failed, "", why + " (see ibs-git --help)");
    switch (request.mode) {
    case GitRequest::Mode::help:
        return print_text(git_help_text);
    case GitRequest::Mode::version:
        return print_text(version_text);
    case GitRequest::Mode::sign:
        return sign_telling(request);
    default:
        return git_verify(request);
    }
}

}  // namespace

bool parse_git_words(const std::vector<std::string> &words, GitRequest &request, std::string &why)
{
    request = GitRequest{};
    request.words = words;
    Options options;
    if (!parse_options(git_line, words, options, why)) {
        why = escape_text(why);  // a word that is not an option is named as it was given
        return false;
    }
    if (options.help || options.version) {
        request.mode = options.help ? GitRequest::Mode::help : GitRequest::Mode::version;
        return true;
    }
    if (options.has(status_fd))
        request.status_fd = std::stoi(options.value(status_fd));
    return decide(options, request, why);
}

Failure write_status(int fd, const std::string &text)
{
    if (fd < 0)
        return {};
    if (write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size()))
        return {};
    const int code = errno;
    return failure_of(
        Exit::failed, "",
        system_reason(("cannot write to the status descriptor " + std::to_string(fd)).c_str(),
                      code));
}

int run_ibs_git(int argc, char **argv)
{
    return run_program(git_program, run_words, argc, argv);
}
