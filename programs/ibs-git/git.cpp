#include "programs/ibs-git/git.h"

#include "programs/files/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

const char version_text[] = "ibs-git 1.0 (the ibs profile, version 1)\n";

const char help_text[] =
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

// A descriptor's number: decimal digits alone, within an int.
bool parse_fd(const std::string &text, int &fd)
{
    if (text.empty() || text.size() > 9
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    fd = std::stoi(text);
    return true;
}

// One word of letters after a single '-': each of b, s and a a flag, u taking the rest of
// the word or else the next word as KEY.
bool parse_letters(const std::vector<std::string> &words, std::size_t &k, std::string &letters,
                   GitRequest &request, std::string &why)
{
    const std::string &word = words[k];
    for (std::size_t at = 1; at < word.size(); ++at) {
        const char letter = word[at];
        if (letter == 'u') {
            if (at + 1 < word.size())
                request.key = word.substr(at + 1);
            else if (k + 1 < words.size())
                request.key = words[++k];
            else {
                why = "-u needs KEY";
                return false;
            }
            letters += 'u';
            return true;
        }
        if (letter != 'b' && letter != 's' && letter != 'a') {
            why = "unknown option " + escape_text(word);
            return false;
        }
        letters += letter;
    }
    return true;
}

// What the words gave besides the status descriptor and KEY.
struct Given {
    std::string letters;  // the signing options' letters
    bool verify = false;
    std::vector<std::string> operands;
};

// Reads words[k] (and the value after it, moving k past it).
bool read_word(const std::vector<std::string> &words, std::size_t &k, Given &given,
               GitRequest &request, std::string &why)
{
    const std::string &word = words[k];
    const std::string status_fd = "--status-fd";
    if (word == status_fd || word.rfind(status_fd + "=", 0) == 0) {
        std::string value;
        if (word.size() > status_fd.size())
            value = word.substr(status_fd.size() + 1);
        else if (k + 1 < words.size())
            value = words[++k];
        if (parse_fd(value, request.status_fd))
            return true;
        why = "--status-fd needs a descriptor's number";
        return false;
    }
    if (word.rfind("--keyid-format=", 0) == 0)
        return true;
    if (word == "--verify") {
        given.verify = true;
        return true;
    }
    if (word.size() > 1 && word[0] == '-' && word[1] != '-')
        return parse_letters(words, k, given.letters, request, why);
    if (word == "-" || word.empty() || word[0] != '-') {
        given.operands.push_back(word);
        return true;
    }
    why = "unknown option " + escape_text(word);
    return false;
}

// What the words ask for, once all are read.
bool decide(const Given &given, GitRequest &request, std::string &why)
{
    if (given.verify) {
        if (!given.letters.empty()) {
            why = "--verify does not sign";
            return false;
        }
        if (given.operands.size() != 2 || given.operands[1] != "-") {
            why = "--verify takes SIGFILE and -";
            return false;
        }
        request.mode = GitRequest::Mode::verify;
        request.signature = given.operands[0];
        return true;
    }
    if (given.letters.empty()) {
        why = "nothing to do: give -bsau KEY or --verify SIGFILE -";
        return false;
    }
    for (const char letter : {'b', 's', 'a', 'u'}) {
        if (given.letters.find(letter) == std::string::npos) {
            why = std::string("signing needs -b, -s, -a and -u KEY; -") + letter + " is missing";
            return false;
        }
    }
    if (!given.operands.empty()) {
        why = "signing reads standard input alone, not " + escape_text(given.operands[0]);
        return false;
    }
    request.mode = GitRequest::Mode::sign;
    return true;
}

Failure run_words(const std::vector<std::string> &words)
{
    GitRequest request;
    std::string why;
    if (!parse_git_words(words, request, why))
        return failure_of(Exit::failed, "", why + " (see ibs-git --help)");
    switch (request.mode) {
    case GitRequest::Mode::help:
        return print_text(help_text);
    case GitRequest::Mode::version:
        return print_text(version_text);
    case GitRequest::Mode::sign:
        return git_sign(request);
    default:
        return git_verify(request);
    }
}

}  // namespace

bool parse_git_words(const std::vector<std::string> &words, GitRequest &request, std::string &why)
{
    request = GitRequest{};
    Given given;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] == "--help" || words[k] == "--version") {
            request.mode =
                words[k] == "--help" ? GitRequest::Mode::help : GitRequest::Mode::version;
            return true;
        }
        if (!read_word(words, k, given, request, why))
            return false;
    }
    return decide(given, request, why);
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
