#include "programs/ibs/commands.h"

#include "library/profile/profile.h"
#include "programs/ibs/common.h"

#include <string>
#include <vector>

namespace {

const char version_text[] = "ibs 1.0 (the ibs profile, version 1)\n";

const char main_help[] =
    "Usage: ibs COMMAND [OPTION]... [FILE]...\n"
    "Sign files with identity keys and verify them knowing only the authority's\n"
    "public key and the signer's name (Shamir's identity-based signature, the ibs\n"
    "profile version 1).\n"
    "\n"
    "Commands:\n"
    "  setup    make an authority, PREFIX.key (secret) and PREFIX.pub; print its A\n"
    "  extract  make the user key of an identity with the authority's secret key\n"
    "  sign     sign files with a user key\n"
    "  verify   check files' signatures for an authority, an identity and a namespace\n"
    "  show     say what a file of ibs holds (never a secret value)\n"
    "  explain  walk through the scheme number by number, for learning it\n"
    "  help     describe a command: ibs help COMMAND, as ibs COMMAND --help\n"
    "\n"
    "Options: -a --authority, -i --id, -k --key, -n --namespace, -o --out,\n"
    "-s --signature, -f --force, -h --help, -V --version. A short option takes its\n"
    "value as the next word or joined (-k zoe.key, -kzoe.key); flags do not combine.\n"
    "A value that begins with - is joined (--id=-x, -i-x): a next word that begins\n"
    "with - is never a value. --help and --version come after any command too.\n"
    "\n"
    "Exit status: 0 done (every signature good), 1 a bad signature or, for explain, a\n"
    "verdict that did not come out as the walk says, 2 anything else.\n";

struct Command {
    const CommandLine *line;
    Failure (*run)(const Options &options);
};

const Command commands[] = {
    {&setup_line, run_setup},   {&extract_line, run_extract}, {&sign_line, run_sign},
    {&verify_line, run_verify}, {&show_line, run_show},       {&explain_line, run_explain},
};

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
    return failure_of(Exit::failed, "", why + " (see ibs --help)");
}

Failure unknown_command(const std::string &name)
{
    return line_failure("unknown command " + escape_text(name));
}

bool is_help(const std::string &word)
{
    return word == "--help" || word == "-h";
}

// ibs help [COMMAND]: the main help, or what ibs COMMAND --help prints.
Failure run_help(const std::vector<std::string> &words)
{
    if (words.size() > 2)
        return line_failure("help: takes one COMMAND at most");
    if (words.size() == 1 || is_help(words[1]) || words[1] == "help")
        return print_text(main_help);
    const Command *command = find_command(words[1]);
    if (command == nullptr)
        return unknown_command(words[1]);
    return print_text(help_text(*command->line));
}

Failure run_command(const std::vector<std::string> &words)
{
    if (words.empty())
        return line_failure("no command given");
    const std::string &name = words.front();
    if (is_help(name))
        return print_text(main_help);
    if (name == "--version" || name == "-V")
        return print_text(version_text);
    if (name == "help")
        return run_help(words);
    const Command *command = find_command(name);
    if (command == nullptr)
        return unknown_command(name);
    Options options;
    std::string why;
    if (!parse_options(*command->line, {words.begin() + 1, words.end()}, options, why))
        return usage_failure(*command->line, why);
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
