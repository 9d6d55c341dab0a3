// The option rows: what the parser takes from a command line, the usage errors that come
// from the rows, and the help that they print; ibs's commands' rows, and the helps written
// out, held to the rows.

#include "programs/files/options.h"
#include "programs/ibs/commands.h"
#ifdef IBS_GIT_ROWS
#include "programs/ibs-git/git.h"
#endif

#include "tests/support/row_name.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds the option parser and the printed help to tables of option rows. Two small tables made
// here, one in the ordinary grammar and one in gpgsm's, are parsed by a list of command lines, and
// each result is compared with the values, inputs or usage error written beside it. Further tests
// read the real commands' tables: handles must mean the same option everywhere, and the help texts
// written out by hand must name options as the rows do. The last test checks that asking for an
// option wrongly ends the program.
constexpr Valued key{0};
constexpr Valued id{1};
constexpr Valued id_file{2};
constexpr Flag force{3};
constexpr Valued long_name{4};
constexpr Flag quiet{5};
// No row of the table below has the id 6, so this handle can only be asked for by mistake; the
// death test does just that.
constexpr Flag undeclared{6};

// The rows cover each kind of need: --key is required, --id and --id-file share the group
// "identity", of which exactly one must be given, and --quiet names force as the option that it
// excludes. The closing 0 and 1 bound the inputs: none or one is taken, and a second is a usage
// error.
const CommandLine line = {
    "try",
    "Tries the parser.\n",
    {
        {key, "--key", 'k', "FILE", "the key", Need::required},
        {id, "--id", 0, "ID", "an identity", Need::one_of, "identity"},
        {id_file, "--id-file", 'i', "FILE", "the identity in a file,\nless one line end",
         Need::one_of, "identity"},
        {force, "--force", 'f', "replace"},
        {long_name, "--a-rather-long-option-name", 0, "VALUE", "wider than its column"},
        {quiet, "--quiet", 'q', "say less", force},
    },
    "Some notes.\n",
    0,
    1,
};

// gpgsm's grammar, as git writes its words: -b and -u have no long names.
constexpr Flag b{0};
// The ids start from 0 again, so this one equals that of id above. A handle means something only
// with the table that it was written for.
constexpr Valued user{1};
constexpr Valued fd{2};
constexpr Flag check{3};
constexpr Valued format{4};

// Rows without a long name are known by their letter alone. The braces at the end of a row with a
// value hold the words that complete "needs ..." in an error, then a check that the value must
// pass, then whether the value is taken only when joined with "=". So --fd takes 1 or 2 and
// refuses 3 with "--fd needs a number", while --format followed by a separate word is an unknown
// option.
const CommandLine gpgsm_line = {
    "gpgsm",
    "",
    {
        {b, nullptr, 'b', "a flag"},
        {user, nullptr, 'u', "KEY", "a value", Need::optional, nullptr, {"KEY"}},
        {fd,
         "--fd",
         0,
         "N",
         "a checked value",
         Need::optional,
         nullptr,
         {"a number", [](const std::string &value) { return value == "1" || value == "2"; }}},
        {check, "--check", 0, "a long flag"},
        {format,
         "--format",
         0,
         "F",
         "a value joined",
         Need::optional,
         nullptr,
         {"a value", nullptr, true}},
    },
    nullptr,
    0,
    2,
    "FILE",
    "gpgsm",
    Grammar::gpgsm,
};

// One command line and its expected outcome. The members after why matter only when why is "",
// since the test stops at a refusal; a row that expects an error can leave them out.
struct Parse {
    const char *name;
    std::vector<std::string> args;
    const char *why;                             // "" when the words are right
    // A flag that was given maps to "", and so does a value given empty, as by "--id=".
    std::map<std::string, std::string> given{};  // by long name, or "-u" for a short alone
    std::vector<std::string> inputs{};
    bool help = false;
    bool version = false;
    // The ordinary table is the default, so only the gpgsm rows have to spell out every member
    // before this one.
    const CommandLine *rows = &line;
};

// GoogleTest finds this by the type of its argument, so it must stay in Parse's namespace; without
// it a failing row would be shown as raw bytes.
void PrintTo(const Parse &row, std::ostream *os)
{
    *os << row.name;
}

// The same words can part ways between the grammars. "-fq" is -f with "q" joined to it, hence
// "takes no value", while gpgsm reads "-bbu k" as -b, -b and -u with the value k. An ordinary
// option given twice is an error; in gpgsm's grammar the last value counts. Order matters too:
// words are read from the left, so "--bogus --help" fails but "--help --bogus" gives help, and
// help is accepted even where a required option is missing.
const Parse parses[] = {
    {"long_then_value",
     {"--key", "k.key", "--id", "bob"},
     "",
     {{"--key", "k.key"}, {"--id", "bob"}}},
    {"long_with_equals",
     {"--key=k=1", "--id=", "in"},
     "",
     {{"--key", "k=1"}, {"--id", ""}},
     {"in"}},
    {"short_then_value", {"-k", "k.key", "-i", "f"}, "", {{"--key", "k.key"}, {"--id-file", "f"}}},
    {"short_with_value", {"-kk.key", "-if"}, "", {{"--key", "k.key"}, {"--id-file", "f"}}},
    {"flags_long_and_short",
     {"--id", "b", "-k", "k", "-q", "--a-rather-long-option-name", "x"},
     "",
     {{"--id", "b"}, {"--key", "k"}, {"--quiet", ""}, {"--a-rather-long-option-name", "x"}}},
    {"value_that_looks_like_an_option_joined",
     {"-k--id", "--id=--help"},
     "",
     {{"--key", "--id"}, {"--id", "--help"}}},
    {"value_with_a_dash_joined",
     {"-k-x", "-i-", "--a-rather-long-option-name=-"},
     "",
     {{"--key", "-x"}, {"--id-file", "-"}, {"--a-rather-long-option-name", "-"}}},
    {"dash_alone_is_a_value", {"-k", "-", "--id", "-"}, "", {{"--key", "-"}, {"--id", "-"}}},
    {"next_option_is_no_value", {"--id", "--key", "k"}, "--id needs a value"},
    {"next_short_is_no_value", {"-k", "-i", "f"}, "-k needs a value"},
    {"double_dash_is_no_value", {"--id", "b", "-k", "--", "k"}, "-k needs a value"},
    {"short_help", {"-k", "k", "-h", "--bogus"}, "", {{"--key", "k"}}, {}, true},
    {"version", {"--version", "--bogus"}, "", {}, {}, false, true},
    {"short_version", {"--id", "b", "-V"}, "", {{"--id", "b"}}, {}, false, true},
    {"help_after_inputs_and_before_needs", {"in", "--help"}, "", {}, {"in"}, true},
    {"dash_alone_is_an_input",
     {"-k", "k", "--id", "b", "-"},
     "",
     {{"--key", "k"}, {"--id", "b"}},
     {"-"}},
    {"double_dash_input",
     {"--id", "b", "-k", "k", "--", "-f"},
     "",
     {{"--key", "k"}, {"--id", "b"}},
     {"-f"}},
    {"help_anywhere", {"--id", "b", "--help", "--bogus"}, "", {{"--id", "b"}}, {}, true},
    {"error_before_help", {"--bogus", "--help"}, "unknown option --bogus"},
    {"flags_do_not_combine", {"-fq"}, "-f takes no value"},
    {"flag_with_value", {"--force=yes"}, "--force takes no value"},
    {"short_without_value", {"--id", "b", "-k"}, "-k needs a value"},
    {"long_without_value", {"--id", "b", "--key"}, "--key needs a value"},
    {"twice_in_two_spellings", {"-k", "a", "--key", "b"}, "--key is given twice"},
    {"flag_twice", {"-f", "--force"}, "--force is given twice"},
    {"unknown_short", {"-z"}, "unknown option -z"},
    {"unknown_long_less_its_value", {"--quietly=1"}, "unknown option --quietly"},
    {"too_many_inputs", {"-k", "k", "--id", "b", "in", "in2"}, "takes one FILE"},
    {"required_missing_before_the_group", {"--force"}, "needs --key FILE"},
    {"group_missing", {"-k", "k"}, "needs one of --id ID and --id-file FILE"},
    {"group_twice", {"-k", "k", "--id", "b", "-i", "f"}, "--id and --id-file exclude each other"},
    {"excluded", {"-k", "k", "--id", "b", "-f", "-q"}, "--quiet and --force exclude each other"},
    {"gpgsm_letters_together",
     {"-bbu", "k", "in"},
     "",
     {{"-b", ""}, {"-u", "k"}},
     {"in"},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_value_joined", {"-buk"}, "", {{"-b", ""}, {"-u", "k"}}, {}, false, false, &gpgsm_line},
    {"gpgsm_next_word_refused",
     {"-u", "k", "--fd", "-"},
     "--fd needs a number",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_any_next_word_is_a_value",
     {"-u", "--help", "--fd", "1"},
     "",
     {{"-u", "--help"}, {"--fd", "1"}},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_last_value_counts",
     {"-u", "a", "--fd=1", "-u", "b", "--fd", "2", "--check", "--check"},
     "",
     {{"-u", "b"}, {"--fd", "2"}, {"--check", ""}},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_value_only_joined",
     {"--format=", "-", ""},
     "",
     {{"--format", ""}},
     {"-", ""},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_help_long_alone",
     {"-b", "--help", "-x"},
     "",
     {{"-b", ""}},
     {},
     true,
     false,
     &gpgsm_line},
    {"gpgsm_version", {"--version"}, "", {}, {}, false, true, &gpgsm_line},
    {"gpgsm_short_help_unknown", {"-h"}, "unknown option -h", {}, {}, false, false, &gpgsm_line},
    {"gpgsm_unknown_letter_names_the_word",
     {"-bxu", "k"},
     "unknown option -bxu",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_unknown_long_with_its_value",
     {"--bogus=1"},
     "unknown option --bogus=1",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_no_long_name_for_a_letter",
     {"--b"},
     "unknown option --b",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_double_dash_unknown",
     {"--", "in"},
     "unknown option --",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_flag_with_value_unknown",
     {"--check=yes"},
     "unknown option --check=yes",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_joined_value_not_joined",
     {"--format", "long"},
     "unknown option --format",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_letter_without_value", {"-bu"}, "-u needs KEY", {}, {}, false, false, &gpgsm_line},
    {"gpgsm_value_refused",
     {"--fd=3", "--help"},
     "--fd needs a number",
     {},
     {},
     false,
     false,
     &gpgsm_line},
    {"gpgsm_value_missing", {"--fd"}, "--fd needs a number", {}, {}, false, false, &gpgsm_line},
    {"gpgsm_too_many_inputs", {"a", "b", "c"}, "takes one FILE", {}, {}, false, false, &gpgsm_line},
};

class ParseTest : public testing::TestWithParam<Parse> {};

// Parses the row's words with the row's table, then asks for every option that the table declares,
// given or not, so an option set without being asked for fails as well.
TEST_P(ParseTest, TakesTheWordsAsTheRowsSay)
{
    const Parse &row = GetParam();
    Options options;
    std::string why;
    const bool parsed = parse_options(*row.rows, row.args, options, why);
    EXPECT_EQ(why, row.why);
    // The result and the message must agree: true leaves why empty, false always comes with a
    // reason.
    EXPECT_EQ(parsed, why.empty());
    if (!parsed)
        return;
    EXPECT_EQ(options.inputs, row.inputs);
    EXPECT_EQ(options.help, row.help);
    EXPECT_EQ(options.version, row.version);
    // has and value, by each row's handle, see flags and options with values alike.
    for (const OptionRow &option : row.rows->options) {
        // The braces make a string of two characters, "-u"; parentheses would take the dash as a
        // count and repeat the letter.
        const std::string name =
            option.name != nullptr ? option.name : std::string{'-', option.short_name};
        const auto found = row.given.find(name);
        const bool given = found != row.given.end();
        // A row with no name for its value is a flag. The handle must be of the matching kind,
        // because asking a flag for a value stops the program.
        if (option.value == nullptr) {
            EXPECT_EQ(options.has(Flag{option.id}), given) << name;
        } else {
            EXPECT_EQ(options.has(Valued{option.id}), given) << name;
            // The fallback "none" tells an option that is absent from one given with an empty
            // value: "--id=" must yield "", not "none".
            EXPECT_EQ(options.value(Valued{option.id}, "none"), given ? found->second : "none")
                << name;
        }
    }
    // The loop asks only about declared rows; the count also catches entries beyond them. Repeats
    // count once: the row with -u, --fd and --check each given twice expects 3, not 6.
    EXPECT_EQ(options.given.size(), row.given.size());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ParseTest, testing::ValuesIn(parses), RowName());

// The whole text is compared, so it fixes the layout too. The usage line shows a required option
// bare, a group in parentheses and excluding flags together in brackets, which brings --quiet
// ahead of the long option although its row comes later. Descriptions start after 32 characters;
// "--a-rather-long-option-name VALUE" with its indent takes 39, so its description moves to the
// next line. A line end inside a description is indented to the same column.
TEST(Help, ComesFromTheRows)
{
    EXPECT_EQ(help_text(line),
              "Usage: ibs try --key FILE (--id ID | --id-file FILE) [--force | --quiet]\n"
              "               [--a-rather-long-option-name VALUE] [FILE]\n"
              "Tries the parser.\n"
              "\n"
              "  -k, --key FILE                the key\n"
              "      --id ID                   an identity\n"
              "  -i, --id-file FILE            the identity in a file,\n"
              "                                less one line end\n"
              "  -f, --force                   replace\n"
              "      --a-rather-long-option-name VALUE\n"
              "                                wider than its column\n"
              "  -q, --quiet                   say less\n"
              "  -h, --help                    print this help and exit\n"
              "  -V, --version                 print the version and exit\n"
              "Some notes.\n");
}

// The tests below see only the commands listed here. A new command with rows has to be added by
// hand, or its handles and names go unchecked.
const CommandLine *const ibs_lines[] = {&setup_line,   &extract_line,   &enrol_line,
                                        &sign_line,    &verify_line,    &show_line,
                                        &explain_line, &passphrase_line};

// "--out", or "-u" for a short name alone.
std::string spelling(const OptionRow &row)
{
    return row.name != nullptr ? std::string(row.name) : std::string{'-', row.short_name};
}

// A handle is one option in every command that takes it: the same names and the same kind.
// Within a command no two rows share a handle or a name, nor take -h or -V, which every
// command reads before its rows.
TEST(IbsRows, EachHandleIsOneOption)
{
    // Kept across the commands, while the three sets inside the loop start afresh for each: a
    // handle may recur in another command but not within one.
    std::map<int, const OptionRow *> first_of;
    for (const CommandLine *command : ibs_lines) {
        std::set<int> ids;
        std::set<std::string> names;
        std::set<char> short_names = {'h', 'V'};
        for (const OptionRow &row : command->options) {
            const std::string where = std::string(command->name) + " " + spelling(row);
            EXPECT_TRUE(ids.insert(row.id).second) << where;
            EXPECT_TRUE(names.insert(spelling(row)).second) << where;
            // A short name of 0 means none; put into the set, it would make the second row without
            // a letter look like a duplicate.
            if (row.short_name != 0) {
                EXPECT_TRUE(short_names.insert(row.short_name).second) << where;
            }
            // emplace keeps the entry that is already there, so every later row is compared with
            // the first one seen for its id. The pointers hold because the rows belong to the
            // tables, not to this loop.
            const auto [first, is_first] = first_of.emplace(row.id, &row);
            if (is_first)
                continue;
            EXPECT_EQ(spelling(*first->second), spelling(row)) << where;
            // spelling gives the letter only when there is no long name, so a differing letter
            // beside the same long name needs its own check.
            EXPECT_EQ(first->second->short_name, row.short_name) << where;
            // Only the kind is compared, flag or value; the word shown for the value may differ
            // between commands.
            EXPECT_EQ(first->second->value == nullptr, row.value == nullptr) << where;
        }
    }
}

// The main help's lines of the commands, which come from the table of commands.
TEST(MainHelp, ListsTheCommands)
{
    // One unbroken text from "Commands:" to "Options:" is searched for, so a command added,
    // dropped, moved or shifted by a column fails here.
    EXPECT_NE(
        main_help().find(
            "\nCommands:\n"
            "  setup       make an authority, PREFIX.key (secret) and PREFIX.pub; print its A\n"
            "  extract     make the user key of an identity with the authority's secret key\n"
            "  enrol       get the user key of an identity from the authority's server\n"
            "  passphrase  change the passphrase of a secret key, or encrypt or decrypt it\n"
            "  sign        sign files with a user key\n"
            "  verify      check signatures for an authority, an identity and a namespace\n"
            "  show        say what a file of ibs holds (never a secret value)\n"
            "  agent       start the agent, which holds decrypted user keys for signing\n"
            "  add         give the agent a user key; list or remove the keys it holds\n"
            "  explain     walk through the scheme number by number, for learning it\n"
            "  help        describe a command: ibs help COMMAND, as ibs COMMAND --help\n"
            "\nOptions: "),
        std::string::npos)
        << main_help();
    // The column of the summaries is set by the longest name: none goes past 80 columns.
    std::istringstream lines(main_help());
    for (std::string shown; std::getline(lines, shown);)
        EXPECT_LE(shown.size(), 80U) << shown;
}

// Each option that the main help names, "-a --authority", is a row of a command with that
// short name (or -h --help and -V --version, every command's).
TEST(MainHelp, NamesOptionsAsTheRowsDo)
{
    const std::string help = main_help();
    // The searched text is 10 characters long, which is the 10 skipped in the next substr; change
    // both together. The list runs up to the first ". " after it.
    const std::size_t begin = help.find("\nOptions: ");
    ASSERT_NE(begin, std::string::npos) << help;
    std::string list = help.substr(begin + 10, help.find(". ", begin) - begin - 10);
    // The list may wrap in the help; with line ends turned to spaces, a break after a comma or
    // between the two names splits like any other.
    for (char &c : list)
        c = c == '\n' ? ' ' : c;
    std::vector<std::string> named;
    // With "-a --authority, -h --help" the first comma is at 14, so the first name is characters 0
    // to 13 and the next starts at 16. No comma follows that one, so end becomes the size, 25, and
    // at becomes 27, which ends the loop.
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find(", ", at), list.size());
        named.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    // Without the count, an empty or cut list would pass, as the loop below would have little or
    // nothing to check.
    EXPECT_EQ(named.size(), 9U) << list;
    for (const std::string &option : named) {
        // These two are read before any command's rows and so stand in no table.
        bool found = option == "-h --help" || option == "-V --version";
        for (const CommandLine *command : ibs_lines)
            for (const OptionRow &row : command->options)
                if (option == std::string{'-', row.short_name, ' '} + spelling(row))
                    found = true;
        EXPECT_TRUE(found) << option;
    }
}

#ifdef IBS_GIT_ROWS
// ibs-git's help, written out: each option that its lines name ("--status-fd=N", "-b -s -a
// -u KEY") is one of its rows, and each row is named.
TEST(GitHelp, NamesItsRows)
{
    std::set<std::string> named;
    std::istringstream lines(git_help_text);
    for (std::string text; std::getline(lines, text);) {
        // Only lines indented by exactly two spaces and starting with a dash name options;
        // headings and continued descriptions are passed over.
        if (text.rfind("  -", 0) != 0)
            continue;
        // The search starts at 2 to step over the indent, and the next double space ends the
        // option column. Dashes in the description are therefore not taken for options.
        std::istringstream words(text.substr(0, text.find("  ", 2)));
        // From "-b -s -a -u KEY" this takes four names and leaves KEY, which has no dash;
        // "--status-fd=N" is cut at "=" to "--status-fd".
        for (std::string word; words >> word;)
            if (word.size() > 1 && word[0] == '-')
                named.insert(word.substr(0, word.find_first_of("=,")));
    }
    std::set<std::string> rows = {"--help", "--version"};
    for (const OptionRow &row : git_line.options)
        rows.insert(spelling(row));
    // Equal sets check both directions: an option in the help without a row fails, and so does a
    // row that the help leaves out.
    EXPECT_EQ(named, rows);
}
#endif

#if GTEST_HAS_DEATH_TEST
// A command that asks for an option that it does not declare is a mistake in ibs, which
// must not pass for an option not given.
TEST(OptionsDeathTest, AnUndeclaredOptionStopsTheProgram)
{
    Options options;
    std::string why;
    // A valid line is parsed first, so that what stops the program below is the handle and not a
    // refused command line; the expected message names the command, try.
    ASSERT_TRUE(parse_options(line, {"-k", "k", "--id", "b"}, options, why)) << why;
    EXPECT_DEATH((void)options.has(undeclared), "the option 6 is not declared by try");
    // A handle of a value that a flag's row was declared with.
    EXPECT_DEATH((void)options.value(Valued{force.id}), "the flag --force is asked for a value");
}
#endif

}  // namespace
