#include "programs/files/options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// The usage line wraps before this column, and an option's help text starts at help_column.
constexpr std::size_t usage_width = 80;
constexpr std::size_t help_column = 32;

const OptionRow *long_row(const CommandLine &line, const std::string &name)
{
    for (const OptionRow &row : line.options)
        if (row.name != nullptr && name == row.name)
            return &row;
    return nullptr;
}

const OptionRow *short_row(const CommandLine &line, char name)
{
    for (const OptionRow &row : line.options)
        if (row.short_name != 0 && row.short_name == name)
            return &row;
    return nullptr;
}

// "--out", or "-u" for an option that has no long name.
std::string spelling(const OptionRow &row)
{
    return row.name != nullptr ? std::string(row.name) : std::string{'-', row.short_name};
}

const OptionRow *row_of(const CommandLine &line, int id)
{
    for (const OptionRow &row : line.options)
        if (row.id == id)
            return &row;
    return nullptr;
}

// A mistake in the program itself, never the user's: it stops rather than read it as "not
// given".
[[noreturn]] void misused(const CommandLine *line, const std::string &what)
{
    const std::string program = line == nullptr ? "options" : line->program;
    (void)std::fputs((program + ": internal error: " + what + "\n").c_str(), stderr);
    std::abort();
}

const OptionRow &declared(const CommandLine *line, int id)
{
    const OptionRow *row = line == nullptr ? nullptr : row_of(*line, id);
    if (row == nullptr)
        misused(line, "the option " + std::to_string(id) + " is not declared by "
                          + (line == nullptr ? std::string("any command") : line->name));
    return *row;
}

const OptionRow &declared_value(const CommandLine *line, Valued option)
{
    const OptionRow &row = declared(line, option.id);
    if (row.value == nullptr)
        misused(line, "the flag " + spelling(row) + " is asked for a value");
    return row;
}

// "--out FILE", or "--force" for a flag.
std::string with_value(const OptionRow &row)
{
    return row.value == nullptr ? spelling(row) : spelling(row) + " " + row.value;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string> &words)
{
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k)
        text += (k == 0 ? "" : k + 1 == words.size() ? " and " : ", ") + words[k];
    return text;
}

// The rows of the group that row heads, or nothing when row is not the first of a group.
std::vector<const OptionRow *> group_headed_by(const CommandLine &line, const OptionRow &row)
{
    std::vector<const OptionRow *> members;
    if (row.need != Need::one_of)
        return members;
    for (const OptionRow &other : line.options) {
        if (other.need != Need::one_of || std::strcmp(other.group, row.group) != 0)
            continue;
        if (members.empty() && &other != &row)
            return members;
        members.push_back(&other);
    }
    return members;
}

// The row that row excludes, or that excludes row; nullptr for none.
const OptionRow *partner(const CommandLine &line, const OptionRow &row)
{
    if (row.excludes >= 0)
        return &declared(&line, row.excludes);
    for (const OptionRow &other : line.options)
        if (other.excludes == row.id)
            return &other;
    return nullptr;
}

// The value that row was given, as spelt, checked by its rule.
bool keep_value(const CommandLine &line, const OptionRow &row, const std::string &spelt,
                const std::string &value, Options &options, std::string &why)
{
    if (row.rule.valid != nullptr && !row.rule.valid(value)) {
        why = spelt + " needs " + row.rule.needs;
        return false;
    }
    if (line.grammar == Grammar::gpgsm) {
        options.given[row.id] = value;
        return true;
    }
    if (options.given.emplace(row.id, value).second)
        return true;
    why = spelt + " is given twice";
    return false;
}

// Takes the option at args[k] ("--name", "--name VALUE", "--name=VALUE", "-n", "-n VALUE"
// or "-nVALUE"), moving k past its value. Flags do not combine: "-fr" is -f with a value.
// A next word that looks like an option is not taken as a value: "--id --out k.key" is a
// forgotten identity, which would otherwise be "--out" and leave k.key an input.
bool take_option(const CommandLine &line, const std::vector<std::string> &args, std::size_t &k,
                 Options &options, std::string &why)
{
    const std::string &arg = args[k];
    const bool is_long = arg.rfind("--", 0) == 0;
    const std::size_t value_at = is_long ? arg.find('=') : 2;
    const std::string spelt = arg.substr(0, value_at);
    const OptionRow *row = is_long ? long_row(line, spelt) : short_row(line, arg[1]);
    if (row == nullptr) {
        why = "unknown option " + arg.substr(0, std::min<std::size_t>(arg.find('='), 64));
        return false;
    }
    const bool attached = value_at < arg.size();
    std::string value;
    if (row->value == nullptr) {
        if (attached) {
            why = spelt + " takes no value";
            return false;
        }
    } else if (attached) {
        value = arg.substr(is_long ? value_at + 1 : value_at);
    } else if (row->rule.joined_only || k + 1 == args.size()
               || (args[k + 1].rfind('-', 0) == 0 && args[k + 1] != "-")) {
        why = spelt + " needs " + row->rule.needs;
        return false;
    } else {
        value = args[++k];
    }
    return keep_value(line, *row, spelt, value, options, why);
}

// gpgsm's reading of the option at args[k], moving k past its value: "-bsau KEY" is three
// flags and -u, whose value is the rest of the word or else the next word, and a long
// option's value is the next word whatever it begins with, unless it must be joined.
bool take_gpgsm_option(const CommandLine &line, const std::vector<std::string> &args,
                       std::size_t &k, Options &options, std::string &why)
{
    const std::string &arg = args[k];
    const std::string unknown = "unknown option " + arg;
    if (arg.rfind("--", 0) == 0) {
        const std::size_t value_at = arg.find('=');
        const std::string spelt = arg.substr(0, value_at);
        const OptionRow *row = long_row(line, spelt);
        const bool attached = value_at != std::string::npos;
        if (row == nullptr || (row->value == nullptr && attached)
            || (row->value != nullptr && row->rule.joined_only && !attached)) {
            why = unknown;
            return false;
        }
        std::string value;
        if (attached)
            value = arg.substr(value_at + 1);
        else if (row->value != nullptr && k + 1 < args.size())
            value = args[++k];
        return keep_value(line, *row, spelt, value, options, why);
    }
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const OptionRow *row = short_row(line, arg[at]);
        if (row == nullptr) {
            why = unknown;
            return false;
        }
        const std::string spelt{'-', arg[at]};
        if (row->value == nullptr) {
            if (!keep_value(line, *row, spelt, "", options, why))
                return false;
            continue;
        }
        if (at + 1 < arg.size())
            return keep_value(line, *row, spelt, arg.substr(at + 1), options, why);
        if (k + 1 < args.size())
            return keep_value(line, *row, spelt, args[++k], options, why);
        why = spelt + " needs " + row->rule.needs;
        return false;
    }
    return true;
}

bool check_inputs(const CommandLine &line, const Options &options, std::string &why)
{
    if (line.instead_of_inputs >= 0 && options.given.count(line.instead_of_inputs) != 0) {
        if (options.inputs.empty())
            return true;
        for (const OptionRow &row : line.options)
            if (row.id == line.instead_of_inputs)
                why = std::string(row.name) + " takes no " + line.input;
        return false;
    }
    if (options.inputs.size() < line.min_inputs) {
        const bool vowel = std::strchr("AEIOU", line.input[0]) != nullptr;
        why = line.min_inputs == 1 && line.max_inputs == 1
                  ? "needs one FILE"
                  : std::string(vowel ? "needs an " : "needs a ") + line.input;
        return false;
    }
    if (options.inputs.size() > line.max_inputs) {
        why = line.max_inputs == 0 ? "takes no FILE" : "takes one FILE";
        return false;
    }
    return true;
}

// Exactly one of the group must be given; two of them exclude each other, and are named.
bool check_group(const std::vector<const OptionRow *> &group, const Options &options,
                 std::string &why)
{
    std::vector<std::string> names;
    std::vector<std::string> given;
    for (const OptionRow *member : group) {
        names.push_back(with_value(*member));
        if (options.given.count(member->id) != 0)
            given.push_back(spelling(*member));
    }
    if (given.empty())
        why = "needs one of " + listed(names);
    else if (given.size() > 1)
        why = listed(given) + (given.size() == 2 ? " exclude each other" : " exclude one another");
    return given.size() == 1;
}

// The required options that are missing, named all together; then each group of which
// exactly one must be given; then the options that exclude each other.
bool check_needs(const CommandLine &line, const Options &options, std::string &why)
{
    std::vector<std::string> missing;
    for (const OptionRow &row : line.options)
        if (row.need == Need::required && options.given.count(row.id) == 0)
            missing.push_back(with_value(row));
    if (!missing.empty()) {
        why = "needs " + listed(missing);
        return false;
    }
    for (const OptionRow &row : line.options) {
        const std::vector<const OptionRow *> group = group_headed_by(line, row);
        if (!group.empty() && !check_group(group, options, why))
            return false;
    }
    for (const OptionRow &row : line.options) {
        if (row.excludes < 0)
            continue;
        const OptionRow &other = declared(&line, row.excludes);
        if (options.given.count(other.id) != 0 && options.given.count(row.id) != 0) {
            why = spelling(row) + " and " + spelling(other) + " exclude each other";
            return false;
        }
    }
    return true;
}

// What the usage line shows of row, or "" when another row's item shows it.
std::string usage_item(const CommandLine &line, const OptionRow &row)
{
    if (row.need == Need::one_of) {
        std::vector<std::string> names;
        for (const OptionRow *member : group_headed_by(line, row))
            names.push_back(with_value(*member));
        if (names.empty())
            return "";
        std::string item = "(" + names.front();
        for (std::size_t k = 1; k < names.size(); ++k)
            item += " | " + names[k];
        return item + ")";
    }
    if (const OptionRow *other = partner(line, row)) {
        if (other < &row)
            return "";
        return "[" + with_value(row) + " | " + with_value(*other) + "]";
    }
    return row.need == Need::required ? with_value(row) : "[" + with_value(row) + "]";
}

std::string usage_line(const CommandLine &line)
{
    std::vector<std::string> items;
    for (const OptionRow &row : line.options) {
        std::string item = usage_item(line, row);
        if (!item.empty())
            items.push_back(std::move(item));
    }
    if (line.max_inputs > 1)
        items.push_back(line.min_inputs == 0 ? "[" + std::string(line.input) + "]..."
                                             : std::string(line.input) + "...");
    else if (line.max_inputs == 1)
        items.emplace_back(line.min_inputs == 0 ? "[FILE]" : "FILE");

    // Each line after the first starts under the first item.
    std::string text = std::string("Usage: ") + line.program + " " + line.name;
    const std::string indent(text.size(), ' ');
    std::size_t column = text.size();
    bool first_on_line = true;
    for (const std::string &item : items) {
        if (!first_on_line && column + 1 + item.size() > usage_width) {
            text += "\n" + indent;
            column = indent.size();
        }
        text += " " + item;
        column += 1 + item.size();
        first_on_line = false;
    }
    return text + "\n";
}

// Every command takes these two, which the parser reads before the command's rows.
// (Their handles are no program's: they are never asked for.)
const OptionRow common_rows[] = {
    {Flag{-1}, "--help", 'h', "print this help and exit"},
    {Flag{-1}, "--version", 'V', "print the version and exit"},
};

std::string option_lines(const CommandLine &line)
{
    std::vector<OptionRow> rows = line.options;
    rows.insert(rows.end(), std::begin(common_rows), std::end(common_rows));
    const bool any_short = std::any_of(rows.begin(), rows.end(),
                                       [](const OptionRow &row) { return row.short_name != 0; });
    std::string text;
    for (const OptionRow &row : rows) {
        std::string lead = "  ";
        if (row.short_name != 0 && row.name != nullptr)
            lead += std::string{'-', row.short_name, ',', ' '};
        else if (any_short)
            lead += "    ";
        lead += with_value(row);
        // A name too long for its column puts its text on the next line.
        lead += lead.size() + 2 <= help_column ? std::string(help_column - lead.size(), ' ')
                                               : "\n" + std::string(help_column, ' ');
        text += lead;
        for (const char *c = row.help; *c != '\0'; ++c)
            text += *c == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, *c);
        text += "\n";
    }
    return text;
}

// The words in ibs's grammar, until --help or --version; false at the first usage error.
bool read_words(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                std::string &why)
{
    bool only_inputs = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &arg = args[k];
        if (only_inputs || arg == "-" || arg.rfind('-', 0) != 0) {
            options.inputs.push_back(arg);
        } else if (arg == "--") {
            only_inputs = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        } else if (arg == "--version" || arg == "-V") {
            options.version = true;
            return true;
        } else if (!take_option(line, args, k, options, why)) {
            return false;
        }
    }
    return true;
}

// The same in gpgsm's grammar.
bool read_gpgsm_words(const CommandLine &line, const std::vector<std::string> &args,
                      Options &options, std::string &why)
{
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &arg = args[k];
        if (arg == "--help" || arg == "--version") {
            (arg == "--help" ? options.help : options.version) = true;
            return true;
        }
        if (arg == "-" || arg.rfind('-', 0) != 0)
            options.inputs.push_back(arg);
        else if (!take_gpgsm_option(line, args, k, options, why))
            return false;
    }
    return true;
}

}  // namespace

std::vector<OptionRow> spliced(std::vector<OptionRow> rows, const std::vector<OptionRow> &more)
{
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

bool declares(const CommandLine &line, Valued option)
{
    const OptionRow *row = row_of(line, option.id);
    return row != nullptr && row->value != nullptr;
}

bool Options::has(Flag option) const
{
    return given.count(declared(line, option.id).id) != 0;
}

bool Options::has(Valued option) const
{
    return given.count(declared_value(line, option).id) != 0;
}

std::string Options::value(Valued option, const std::string &otherwise) const
{
    const auto found = given.find(declared_value(line, option).id);
    return found == given.end() ? otherwise : found->second;
}

std::string Options::name(Valued option) const
{
    return spelling(declared_value(line, option));
}

bool parse_options(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                   std::string &why)
{
    options.line = &line;
    const bool read = line.grammar == Grammar::gpgsm ? read_gpgsm_words(line, args, options, why)
                                                     : read_words(line, args, options, why);
    if (!read)
        return false;
    return options.help || options.version
           || (check_inputs(line, options, why) && check_needs(line, options, why));
}

bool one_standard_input(const Options &options, const std::vector<Valued> &file_options,
                        std::string &why)
{
    std::vector<std::string> readers;
    for (const Valued option : file_options)
        if (options.value(option) == "-")
            readers.push_back(options.name(option) + " -");
    if (std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end())
        readers.emplace_back("an INPUT of -");
    if (readers.size() > 1)
        why = readers[0] + " and " + readers[1] + " cannot both read standard input";
    return readers.size() <= 1;
}

std::string help_text(const CommandLine &line)
{
    return usage_line(line) + line.about + "\n" + option_lines(line)
           + (line.notes != nullptr ? line.notes : "");
}
