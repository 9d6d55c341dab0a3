#ifndef IBS_FILES_OPTIONS_H
#define IBS_FILES_OPTIONS_H

// The words of a program's command line: a command, its options and its inputs. Each command
// declares its options once, a row each, and its parsing, its usage errors and its help all
// come from those rows. The program reads an option back by the handle that its row was
// declared with, never by its name: a misspelt handle does not compile, and a flag's handle
// cannot be asked for a value.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The handles, one for each of a program's options: a number of the program's own, the same
// in every command that takes the option. A flag's handle and a value's are of two types.
struct Flag {
    int id;
};
struct Valued {
    int id;
};

// Whether a command must be given an option.
enum class Need {
    optional,
    required,
    one_of,  // exactly one of the options of its group
};

// How the words are read. ibs's: -h and -V, "--" before inputs that begin with "-", a value
// that begins with "-" joined to its option, each option once. gpgsm's, which git writes:
// --help and --version alone, short flags together ("-bsau KEY"), a value the next word
// whatever it begins with, an option given again taking its last value, and every word
// that is not an option named whole ("unknown option -bsax").
enum class Grammar { ibs, gpgsm };

// A check of a value as it is read, and what the usage error says of a value that is missing
// or refused: "--status-fd needs a descriptor's number".
struct ValueRule {
    const char *needs = "a value";
    bool (*valid)(const std::string &value) = nullptr;  // nullptr: any value
    bool joined_only = false;                           // only as --name=VALUE
};

// One option of a command.
struct OptionRow {
    const char *name;   // "--out", or nullptr for a short name alone ("-u")
    const char *value;  // the value's name in the help ("FILE"), or nullptr for a flag
    const char *help;   // its text in the help; after a line end it goes on in its column
    const char *group;  // for Need::one_of: the group's name
    ValueRule rule;
    int id;           // its handle's
    Need need;        // a flag is optional, or one of its group
    int excludes;     // the handle of another option that cannot come with it, or -1
    char short_name;  // 'o' for "-o VALUE" and "-oVALUE", or 0 for none

    // An option with a value.
    OptionRow(Valued handle, const char *long_name, char short_form, const char *value_name,
              const char *help_text, Need needed = Need::optional, const char *group_name = nullptr,
              const ValueRule &value_rule = {})
        : name(long_name), value(value_name), help(help_text), group(group_name), rule(value_rule),
          id(handle.id), need(needed), excludes(-1), short_name(short_form)
    {
    }
    // A flag, which may exclude another option.
    OptionRow(Flag handle, const char *long_name, char short_form, const char *help_text)
        : name(long_name), value(nullptr), help(help_text), group(nullptr), id(handle.id),
          need(Need::optional), excludes(-1), short_name(short_form)
    {
    }
    // A flag that is one of a group.
    OptionRow(Flag handle, const char *long_name, char short_form, const char *help_text,
              Need needed, const char *group_name)
        : OptionRow(handle, long_name, short_form, help_text)
    {
        need = needed;
        group = group_name;
    }
    OptionRow(Flag handle, const char *long_name, char short_form, const char *help_text,
              Valued excluded)
        : OptionRow(handle, long_name, short_form, help_text)
    {
        excludes = excluded.id;
    }
    OptionRow(Flag handle, const char *long_name, char short_form, const char *help_text,
              Flag excluded)
        : OptionRow(handle, long_name, short_form, help_text)
    {
        excludes = excluded.id;
    }
};

// rows, then more: rows that several commands share, declared once, spliced into each.
std::vector<OptionRow> spliced(std::vector<OptionRow> rows, const std::vector<OptionRow> &more);

// What one command accepts.
struct CommandLine {
    const char *name;
    const char *about;  // what the command does, after its usage line
    std::vector<OptionRow> options;
    const char *notes;  // after the options' lines
    std::size_t min_inputs;
    std::size_t max_inputs;
    const char *input = "INPUT";  // an input's name in the usage line and its errors
    const char *program = "ibs";  // the program whose command it is
    Grammar grammar = Grammar::ibs;
    int instead_of_inputs = -1;  // the handle of an option that stands for the inputs, or -1
};

// Whether line declares the option.
bool declares(const CommandLine &line, Valued option);

// What the user gave.
struct Options {
    const CommandLine *line = nullptr;
    std::map<int, std::string> given;  // by handle; a flag's value is empty
    std::vector<std::string> inputs;
    bool help = false;     // --help (or -h)
    bool version = false;  // --version (or -V)

    // Whether the option was given, a flag or not. Asking for an option that the command
    // does not declare stops the program: it could only ever be a mistake in the program.
    [[nodiscard]] bool has(Flag option) const;
    [[nodiscard]] bool has(Valued option) const;
    // The option's value, or otherwise; the option must be declared.
    [[nodiscard]] std::string value(Valued option, const std::string &otherwise = "") const;
    // The option's long name, "--out"; the option must be declared.
    [[nodiscard]] std::string name(Valued option) const;
};

// Reads args (the words after the command's name) as line's rows and grammar say: "--name
// VALUE", "--name=VALUE", "-n VALUE", "-nVALUE", flags alone, and --help and --version,
// which end the reading. In ibs's grammar also "--" before inputs that begin with "-", and
// -h and -V; a value that begins with "-" (but "-" itself) must be joined to its option:
// "--id --out" is --id with no value, never an identity "--out". Then the counts of inputs,
// the required options, the groups of which one must be given and the options that exclude
// each other. Returns true, or sets why to the usage error (not escaped) and returns false.
bool parse_options(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                   std::string &why);

// Standard input has one reader: of the options file_options given as "-" and the inputs
// "-", at most one. Returns true, or sets why to the usage error that names two of them.
bool one_standard_input(const Options &options, const std::vector<Valued> &file_options,
                        std::string &why);

// What PROGRAM COMMAND --help prints.
std::string help_text(const CommandLine &line);

#endif
