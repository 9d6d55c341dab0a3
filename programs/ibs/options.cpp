#include "programs/ibs/options.h"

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
        if (name == row.name)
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

// A mistake in ibs itself, never the user's: ibs stops rather than read it as "not given".
[[noreturn]] void misused(const std::string &what)
{
    (void)std::fputs(("ibs: internal error: " + what + "\n").c_str(), stderr);
    std::abort();
}

const OptionRow &declared(const CommandLine *line, const std::string &name)
{
    const OptionRow *row = line == nullptr ? nullptr : long_row(*line, name);
    if (row == nullptr)
        misused("the option " + name + " is not declared");
    return *row;
}

// "--out FILE", or "--force" for a flag.
std::string with_value(const OptionRow &row)
{
    return row.value == nullptr ? row.name : std::string(row.name) + " " + row.value;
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
    if (row.excludes != nullptr)
        return &declared(&line, row.excludes);
    for (const OptionRow &other : line.options)
        if (other.excludes != nullptr && std::strcmp(other.excludes, row.name) == 0)
            return &other;
    return nullptr;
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
    } else if (k + 1 == args.size() || (args[k + 1].rfind('-', 0) == 0 && args[k + 1] != "-")) {
        why = spelt + " needs a value";
        return false;
    } else {
        value = args[++k];
    }
    if (options.given.emplace(row->name, value).second)
        return true;
    why = spelt + " is given twice";
    return false;
}

bool check_inputs(const CommandLine &line, const Options &options, std::string &why)
{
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
        if (options.has(member->name))
            given.emplace_back(member->name);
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
        if (row.need == Need::required && !options.has(row.name))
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
        if (row.excludes == nullptr)
            continue;
        const bool other = options.has(row.excludes);
        if (other && options.has(row.name)) {
            why = std::string(row.name) + " and " + row.excludes + " exclude each other";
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
    std::string text = std::string("Usage: ibs ") + line.name;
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
const OptionRow common_rows[] = {
    {"--help", 'h', nullptr, "print this help and exit"},
    {"--version", 'V', nullptr, "print the version and exit"},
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
        if (row.short_name != 0)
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

}  // namespace

bool Options::has(const std::string &option) const
{
    (void)declared(line, option);
    return given.count(option) != 0;
}

std::string Options::value(const std::string &option, const std::string &otherwise) const
{
    if (declared(line, option).value == nullptr)
        misused("the flag " + option + " is asked for a value");
    const auto found = given.find(option);
    return found == given.end() ? otherwise : found->second;
}

bool parse_options(const CommandLine &line, const std::vector<std::string> &args, Options &options,
                   std::string &why)
{
    options.line = &line;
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
    return check_inputs(line, options, why) && check_needs(line, options, why);
}

bool one_standard_input(const Options &options, const std::vector<std::string> &file_options,
                        std::string &why)
{
    std::vector<std::string> readers;
    for (const std::string &option : file_options)
        if (options.value(option) == "-")
            readers.push_back(option + " -");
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
