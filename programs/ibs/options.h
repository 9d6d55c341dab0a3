#ifndef IBS_COMMAND_OPTIONS_H
#define IBS_COMMAND_OPTIONS_H

// The words of ibs's command line: a command, its options and its inputs. Each command
// declares its options once, a row each, and its parsing, its usage errors and its help
// all come from those rows.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Whether a command must be given an option.
enum class Need {
    optional,
    required,
    one_of,  // exactly one of the options of its group
};

// One option of a command.
struct OptionRow {
    const char *name;   // "--out"
    char short_name;    // 'o' for "-o VALUE" and "-oVALUE", or 0 for none
    const char *value;  // the value's name in the help ("FILE"), or nullptr for a flag
    const char *help;   // its text in the help; after a line end it goes on in its column
    Need need = Need::optional;
    const char *group = nullptr;     // for Need::one_of: the group's name
    const char *excludes = nullptr;  // the name of another option that cannot come with it
};

// What one command accepts.
struct CommandLine {
    const char *name;
    const char *about;  // what the command does, after its usage line
    std::vector<OptionRow> options;
    const char *notes;  // after the options' lines
    std::size_t min_inputs;
    std::size_t max_inputs;
    const char *input = "INPUT";  // an input's name in the usage line and its errors
};

// What the user gave.
struct Options {
    const CommandLine *line = nullptr;
    std::map<std::string, std::string> given;  // by long name; a flag's value is empty
    std::vector<std::string> inputs;
    bool help = false;     // --help or -h
    bool version = false;  // --version or -V

    // Whether the option was given, a flag or not. Asking for an option that the command
    // does not declare stops the program: it could only ever be a mistake in ibs.
    [[nodiscard]] bool has(const std::string &option) const;
    // The option's value, or otherwise; the option must be declared and take a value.
    [[nodiscard]] std::string value(const std::string &option,
                                    const std::string &otherwise = "") const;
};

// Reads args (the words after the command's name) as line's rows say: "--name VALUE",
// "--name=VALUE", "-n VALUE", "-nVALUE", flags alone, "--" before inputs that begin with
// "-", and "--help" or "-h" and "--version" or "-V", which end the reading. A value that
// begins with "-" (but "-" itself) must be joined to its option: "--id --out" is --id with
// no value, never an identity "--out". Then the counts of inputs, the required options,
// the groups of which one must be given and the options that exclude each other. Returns
// true, or sets why to the usage error and returns false.
bool parse_options(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                   std::string &why);

// Standard input has one reader: of the options file_options given as "-" and the inputs
// "-", at most one. Returns true, or sets why to the usage error that names two of them.
bool one_standard_input(const Options &options, const std::vector<std::string> &file_options,
                        std::string &why);

// What ibs COMMAND --help prints.
std::string help_text(const CommandLine &line);

#endif
