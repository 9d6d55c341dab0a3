// ibs's option rows: what the parser takes from a command line, the usage errors that come
// from the rows, and the help that they print.

#include "programs/files/options.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The number in a handle ties it to its row in line below, and the type says whether the option
// carries a value. The numbers must stay distinct, as parsed options are looked up by them.
constexpr Valued key{0};
constexpr Valued id{1};
constexpr Valued id_file{2};
constexpr Flag force{3};
constexpr Valued long_name{4};
constexpr Flag quiet{5};
// No row of line may take the number 6: the death test below needs a handle without a row.
constexpr Flag undeclared{6};

// The rows cover each kind of rule once: --key is required, --id and --id-file form a group of
// which exactly one must be given, and --quiet names --force as the option it excludes. The
// closing 0 and 1 bound the inputs: none is accepted, and two give "takes one FILE". The line
// break in the text of --id-file and the long option name are there for the layout of the help.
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

// One command line and what the parser must make of it. The members after why have defaults, so a
// row for an error can end there; the test does not compare them when parsing fails.
struct Parse {
    const char *name;
    std::vector<std::string> args;
    const char *why;                             // "" when the words are right
    // A flag stands here with an empty value, just as an option given as "--id=" does.
    std::map<std::string, std::string> given{};  // by long name
    std::vector<std::string> inputs{};
    bool help = false;
    bool version = false;
};

// googletest finds this by the type of its argument, so it has to stay in the namespace of Parse.
// Without it a failure would print the row's raw bytes.
void PrintTo(const Parse &row, std::ostream *os)
{
    *os << row.name;
}

// A long option is split at its first "=", so "--key=k=1" gives "k=1", and "--id=" counts as
// given, with an empty value. A separate word that starts with a dash is no value, except "-"
// alone; joined to its option, as in "-k--id", it is one. Words are read from left to right: help
// or version ends the reading, keeps what came before and waives the required options, while an
// error met earlier wins. When both --key and the group are missing, only --key is reported.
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
};

class ParseTest : public testing::TestWithParam<Parse> {};

TEST_P(ParseTest, TakesTheWordsAsTheRowsSay)
{
    const Parse &row = GetParam();
    Options options;
    std::string why;
    const bool parsed = parse_options(line, row.args, options, why);
    EXPECT_EQ(why, row.why);
    // The result and the message must agree: why stays empty exactly when parsing succeeds.
    EXPECT_EQ(parsed, why.empty());
    if (!parsed)
        return;
    std::map<std::string, std::string> given;
    // The parser stores options by handle number and the rows name them by long name, so the
    // numbers are translated first. That is why "-k" and "--key" both appear as "--key".
    for (const auto &[handle, value] : options.given)
        for (const OptionRow &option : line.options)
            if (option.id == handle)
                given[option.name] = value;
    EXPECT_EQ(given, row.given);
    EXPECT_EQ(options.inputs, row.inputs);
    EXPECT_EQ(options.help, row.help);
    EXPECT_EQ(options.version, row.version);
    // has and value see flags and options with values alike, each by its handle.
    const auto given_as = [&](const char *name) { return row.given.find(name); };
    // The choice of name below works for these two flags alone; a third would be looked up as
    // --quiet.
    for (const Flag flag : {force, quiet})
        EXPECT_EQ(options.has(flag),
                  given_as(flag.id == force.id ? "--force" : "--quiet") != row.given.end());
    const std::pair<Valued, const char *> valued[] = {{key, "--key"},
                                                      {id, "--id"},
                                                      {id_file, "--id-file"},
                                                      {long_name, "--a-rather-long-option-name"}};
    for (const auto &[handle, name] : valued) {
        const auto found = given_as(name);
        // For "--id=" has must be true and value must be the empty string, while an option left
        // out gives the fallback "none". A fallback of "" could not tell the two apart.
        EXPECT_EQ(options.has(handle), found != row.given.end()) << name;
        EXPECT_EQ(options.value(handle, "none"), found != row.given.end() ? found->second : "none")
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ParseTest, testing::ValuesIn(parses), RowName());

TEST(Help, ComesFromTheRows)
{
    // The usage puts --quiet beside --force, which it excludes, although another row stands
    // between them. Its first line has 72 characters and the next item would make it 108, so that
    // item wraps to column 15, under the first option. Descriptions start after 32 characters; the
    // long option with its indent takes 39, so its text moves to the next line. The help and
    // version lines have no row in line, as help_text adds them itself.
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

#if GTEST_HAS_DEATH_TEST
// A command that asks for an option that it does not declare is a mistake in ibs, which
// must not pass for an option not given.
TEST(OptionsDeathTest, AnUndeclaredOptionStopsTheProgram)
{
    Options options;
    std::string why;
    // Parsing has to succeed first, so that the deaths below come from the lookups and not from a
    // bad command line.
    ASSERT_TRUE(parse_options(line, {"-k", "k", "--id", "b"}, options, why)) << why;
    // Each statement runs in a child process that must die with this text on standard error, so
    // the test itself goes on to the next one. The 6 is the number of undeclared, and "try" is the
    // command name in line.
    EXPECT_DEATH((void)options.has(undeclared), "the option 6 is not declared by try");
    // A handle of a value that a flag's row was declared with.
    EXPECT_DEATH((void)options.value(Valued{force.id}), "the flag --force is asked for a value");
}
#endif

}  // namespace
