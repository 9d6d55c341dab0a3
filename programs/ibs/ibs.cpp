/*
 * Chooses what a call of ibs does and prints its help. run_ibs hands run_command to run_program;
 * run_command looks at the first word, answers help and version itself, and otherwise finds the
 * word's row in the commands table, parses the remaining words by that row's CommandLine and calls
 * its run function. main_help draws its list from the same table, so a row added there is both
 * found and listed. Outcomes travel back as a Failure, whether from a lookup, the parser or the
 * command itself.
 */
#include "programs/ibs/commands.h"

#include "core/text.h"
#include "programs/ibs/common.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

const char version_text[] = "ibs 1.0 (the ibs profile, version 1)\n";

namespace {

// The main help: this, a line for each command of the table, and main_help_tail.
const char main_help_head[] =
    "Usage: ibs COMMAND [OPTION]... [FILE]...\n"
    "Sign files with identity keys and verify them knowing only the authority's\n"
    "public key and the signer's name (Shamir's identity-based signature, the ibs\n"
    "profile version 1).\n"
    "\n"
    "Commands:\n";

// line is a pointer because the command lines are defined in other source files, whose order of
// initialisation the language does not fix. The table stores only addresses, and line->name is
// read at run time.
struct Command {
    const CommandLine *line;
    Failure (*run)(const Options &options);
    const char *summary;  // its line in the main help
};

// The order here is the order in the main help. Names must differ, since find_command takes the
// first match, and none may be "help", which run_command answers before it looks here.
const Command commands[] = {
    {&setup_line, run_setup, "make an authority, PREFIX.key (secret) and PREFIX.pub; print its A"},
    {&extract_line, run_extract,
     "make the user key of an identity with the authority's secret key"},
    {&enrol_line, run_enrol, "get the user key of an identity from the authority's server"},
    {&passphrase_line, run_passphrase,
     "change the passphrase of a secret key, or encrypt or decrypt it"},
    {&sign_line, run_sign, "sign files with a user key"},
    {&verify_line, run_verify, "check signatures for an authority, an identity and a namespace"},
    {&show_line, run_show, "say what a file of ibs holds (never a secret value)"},
    {&agent_line, run_agent, "start the agent, which holds decrypted user keys for signing"},
    {&add_line, run_add, "give the agent a user key; list or remove the keys it holds"},
    {&explain_line, run_explain, "walk through the scheme number by number, for learning it"},
};

// Kept apart from the table because help has no CommandLine; main_help adds its line after the
// others.
const char help_summary[] = "describe a command: ibs help COMMAND, as ibs COMMAND --help";

// Written out, not drawn from the rows: it names the options that most calls take, and says
// how they are read (options_test holds each one named here to the rows).
const char main_help_tail[] =
    "\n"
    "Options: -a --authority, -i --id, -k --key, -n --namespace, -o --out,\n"
    "-s --signature, -f --force, -h --help, -V --version. A short option takes its\n"
    "value as the next word or joined (-k zoe.key, -kzoe.key); flags do not combine.\n"
    "A value that begins with - is joined (--id=-x, -i-x): a next word that begins\n"
    "with - is never a value. --help and --version come after any command too.\n"
    "\n"
    "Exit status: 0 done (every signature good), 1 a bad signature or, for explain, a\n"
    "verdict that did not come out as the walk says, 2 anything else.\n";

}  // namespace

std::string main_help()
{
    // Each summary starts in one column, two after the longest name.
    std::size_t width = std::strlen("help");
    // width must end up no less than the length of any name printed, "help" included, which is why
    // it starts there: command_line subtracts in an unsigned type, and a longer name would wrap
    // round to a huge count of spaces.
    for (const Command &command : commands)
        width = std::max(width, std::strlen(command.line->name));
    // With a longest name of 10 letters, "extract" (7) is followed by 10 + 2 - 7 = 5 spaces and
    // "help" by 8, so both summaries start in the same column.
    const auto command_line = [&](const char *name, const char *summary) {
        return "  " + std::string(name) + std::string(width + 2 - std::strlen(name), ' ') + summary
               + "\n";
    };
    std::string text = main_help_head;
    for (const Command &command : commands)
        text += command_line(command.line->name, command.summary);
    return text + command_line("help", help_summary) + main_help_tail;
}

namespace {

// Matches the whole name, with no abbreviations. The result points into the static table, so it
// stays valid; nullptr means no such command.
const Command *find_command(const std::string &name)
{
    for (const Command &command : commands)
        if (name == command.line->name)
            return &command;
    return nullptr;
}

// A failure of the command line as a whole, before any command: "ibs: WHY (see ibs
// --help)".
Failure line_failure(const std::string &why)
{
    // usage_failure needs a CommandLine, so whatever goes wrong before a command is known is
    // reported through here.
    return failure_of(Exit::failed, "", why + " (see ibs --help)");
}

Failure unknown_command(const std::string &name)
{
    // name is whatever was typed, control characters included, so it is escaped before it goes
    // into a message.
    return line_failure("unknown command " + escape_text(name));
}

bool is_help(const std::string &word)
{
    return word == "--help" || word == "-h";
}

// ibs help [COMMAND]: the main help, or what ibs COMMAND --help prints.
Failure run_help(const std::vector<std::string> &words)
{
    // words[0] is "help" itself, so two words mean one COMMAND.
    if (words.size() > 2)
        return line_failure("help: takes one COMMAND at most");
    // The size is tested first because words[1] exists only when a COMMAND was given. "ibs help
    // help" has no row to describe and gets the main help.
    if (words.size() == 1 || is_help(words[1]) || words[1] == "help")
        return print_text(main_help());
    const Command *command = find_command(words[1]);
    if (command == nullptr)
        return unknown_command(words[1]);
    return print_text(help_text(*command->line));
}

Failure run_command(const std::vector<std::string> &words)
{
    // Must come before words.front(), which is undefined on an empty vector.
    if (words.empty())
        return line_failure("no command given");
    const std::string &name = words.front();
    if (is_help(name))
        return print_text(main_help());
    if (name == "--version" || name == "-V")
        return print_text(version_text);
    if (name == "help")
        return run_help(words);
    const Command *command = find_command(name);
    if (command == nullptr)
        return unknown_command(name);
    Options options;
    std::string why;
    // The command's own name is left out: the parser sees only what follows it. options is used
    // only after this returns true.
    if (!parse_options(*command->line, {words.begin() + 1, words.end()}, options, why))
        return usage_failure(*command->line, why);
    // Both are answered before run is called, so no command's function is entered with either set.
    // Help wins when both are given.
    if (options.help)
        return print_text(help_text(*command->line));
    if (options.version)
        return print_text(version_text);
    return command->run(options);
}

}  // namespace

int run_ibs(int argc, char **argv)
{
    return run_program(ibs_program, run_command, argc, argv);
}
