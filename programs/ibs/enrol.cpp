#include "programs/ibs/commands.h"

#include "programs/files/spawn.h"
#include "programs/ibs/common.h"

#include <map>
#include <string>
#include <vector>

const CommandLine enrol_line = {
    "enrol",
    "Asks the authority's server for the user key of the identity ID, checks that it\n"
    "is the pinned authority's key of ID, and writes it to FILE as extract does.\n",
    {
        {option::server, "--server", 0, "URL", "the server, https:// only", Need::required},
        {option::authority, "--authority", 'a', "PREFIX.pub",
         "the authority's public key: the server's must be it", Need::one_of, "authority"},
        {option::fingerprint, "--fingerprint", 0, "HEX",
         "the authority's fingerprint as it was published,\n"
         "64 hexadecimal digits, instead of its key",
         Need::one_of, "authority"},
        {option::id, "--id", 'i', "ID", "the identity, such as 'alice@example.org 2027'",
         Need::required},
        {option::token_file, "--token-file", 0, "FILE",
         "the enrolment token, FILE's first line, which the\n"
         "authority's administrator handed over",
         Need::one_of, "method"},
        {option::email, "--email", 0,
         "instead: a code mailed to ID's first word, its\n"
         "address, which enrol then asks for",
         Need::one_of, "method"},
        {option::code_file, "--code-file", 0, "FILE",
         "with --email: the code is FILE's first line,\n"
         "read once it is sent, not asked on the terminal"},
        {option::out, "--out", 'o', "FILE", "the user key to write (never over a file)",
         Need::required},
        {option::ca_file, "--ca-file", 0, "PEM",
         "trust the server's certificate by these roots,\n"
         "not the system's"},
        {option::new_passphrase_file, "--new-passphrase-file", 0, "FILE",
         "encrypt the user key with FILE's first line"},
        {option::no_passphrase, "--no-passphrase", 0, "write the user key in the clear",
         option::new_passphrase_file},
    },
    "The new passphrase, if not given in a file, is asked twice on the terminal.\n"
    "No redirect is followed; the server's certificate and name are checked.\n",
    0,
    0,
};

namespace {

// The client, a program of its own beside ibs so that ibs loads no HTTPS library.
constexpr const char *enrol_program = "ibs-enrol";

// The options as the client reads them again, each joined to its name: a value that begins
// with - stays the option's.
std::vector<std::string> option_words(const Options &options)
{
    std::vector<std::string> words;
    for (const OptionRow &row : options.line->options) {
        const auto given = options.given.find(row.id);
        if (given == options.given.end())
            continue;
        words.push_back(row.value == nullptr ? std::string(row.name)
                                             : std::string(row.name) + "=" + given->second);
    }
    return words;
}

}  // namespace

Failure run_enrol(const Options &options)
{
    int status = -1;
    ibs_error error{};
    if (run_beside(enrol_program, option_words(options), status, error) != IBS_OK)
        return failure_of(Exit::failed, enrol_line.name, error.reason);
    switch (status) {
    case exit_code(Exit::done):
        return ending(Exit::done);
    case exit_code(Exit::bad):
        return ending(Exit::bad);
    case exit_code(Exit::failed):
        return ending(Exit::failed);
    default:
        break;
    }
    return failure_of(Exit::failed, enrol_line.name,
                      std::string(enrol_program) + " ended without an exit status of ibs's");
}
