#ifndef IBS_COMMAND_OPTIONS_H
#define IBS_COMMAND_OPTIONS_H

// The words of ibs's command line: a command, its options and its inputs.

#include <map>
#include <set>
#include <string>
#include <vector>

// What one command accepts.
struct CommandLine {
    const char *name;
    const char *help;                     // printed by ibs COMMAND --help
    std::vector<std::string> with_value;  // options followed by a value
    std::vector<std::string> flags;       // options on their own
    std::size_t min_inputs;
    std::size_t max_inputs;
};

// What the user gave.
struct Options {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> inputs;
    bool help = false;

    [[nodiscard]] bool has(const std::string &option) const { return values.count(option) != 0; }
    [[nodiscard]] bool flag(const std::string &option) const { return flags.count(option) != 0; }
    [[nodiscard]] std::string value(const std::string &option,
                                    const std::string &otherwise = "") const
    {
        const auto found = values.find(option);
        return found == values.end() ? otherwise : found->second;
    }
};

// Reads args (the words after the command's name) as line says: "--name VALUE" or
// "--name=VALUE", flags, "--" before inputs that begin with "-", and "--help". Returns
// true, or sets why to the usage error and returns false.
bool parse_options(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                   std::string &why);

#endif
