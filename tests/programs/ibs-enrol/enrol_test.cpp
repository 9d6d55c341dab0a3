// ibs enrol as ibs runs it: the command lines that it refuses before it asks any server, and
// each time nothing written; a server that cannot be reached; and ibs without ibs-enrol
// beside it.

#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The vectors' authority.
const std::string &fingerprint()
{
    static const std::string a = known::values("fox.values.txt")["A"];
    return a;
}

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// A folder of its own for each case, with a token, the vectors' authority and a key file
// already there.
class EnrolFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder = known::folder_with("ibs-enrol", {"authority.pub"});
        write_file(folder / "token", "abcdefghijklmnopqrstuvwxyz\n");
        write_file(folder / "empty-token", "\n");
        write_file(folder / "taken.key", "not to be touched\n");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// A call that is whole but for its row's change: the option to leave out, and words to add.
struct Refused {
    const char *name;
    const char *left_out;  // an option left out with its value, or ""
    std::vector<std::string> added;
    const char *says;  // in the one line on standard error
};

std::vector<std::string> enrol_words(const Refused &row)
{
    const std::vector<std::pair<std::string, std::string>> whole = {
        {"--server", "https://127.0.0.1:1"},  // where nothing listens
        {"--fingerprint", fingerprint()},    {"--id", "alice@example.org 2027"},
        {"--token-file", "token"},           {"--out", "alice.key"},
    };
    std::vector<std::string> words = {IBS_PATH, "enrol"};
    for (const auto &[option, value] : whole)
        if (option != row.left_out) {
            words.push_back(option);
            words.push_back(value);
        }
    words.insert(words.end(), row.added.begin(), row.added.end());
    return words;
}

class EnrolRefuses : public EnrolFolder, public testing::WithParamInterface<Refused> {};

const Refused refused_rows[] = {
    {"no_server", "--server", {"--no-passphrase"}, "ibs: enrol: needs --server URL"},
    {"no_pin",
     "--fingerprint",
     {"--no-passphrase"},
     "ibs: enrol: needs one of --authority PREFIX.pub and --fingerprint HEX"},
    {"both_pins",
     "",
     {"--authority", "authority.pub", "--no-passphrase"},
     "ibs: enrol: --authority and --fingerprint exclude each other"},
    {"no_id", "--id", {"--no-passphrase"}, "ibs: enrol: needs --id ID"},
    {"no_token", "--token-file", {"--no-passphrase"}, "ibs: enrol: needs --token-file FILE"},
    {"no_out", "--out", {"--no-passphrase"}, "ibs: enrol: needs --out FILE"},
    {"short_hex",
     "--fingerprint",
     {"--fingerprint", std::string(63, 'a'), "--no-passphrase"},
     "ibs: enrol: --fingerprint takes 64 hexadecimal digits"},
    {"not_hex",
     "--fingerprint",
     {"--fingerprint", std::string(63, 'a') + "g", "--no-passphrase"},
     "ibs: enrol: --fingerprint takes 64 hexadecimal digits"},
    {"http",
     "--server",
     {"--server", "http://127.0.0.1:1", "--no-passphrase"},
     "ibs: enrol: --server takes an https:// URL"},
    {"no_scheme",
     "--server",
     {"--server", "127.0.0.1:1", "--no-passphrase"},
     "ibs: enrol: --server takes an https:// URL"},
    {"existing_out",
     "--out",
     {"--out", "taken.key", "--no-passphrase"},
     "ibs: taken.key: already exists"},
    {"standard_output",
     "--out",
     {"--out", "-", "--no-passphrase"},
     "ibs: enrol: writes the user key to a file"},
    {"bad_identity", "--id", {"--id", " alice", "--no-passphrase"}, "ibs: --id  alice: "},
    {"no_token_file",
     "--token-file",
     {"--token-file", "absent", "--no-passphrase"},
     "ibs: absent: "},
    {"empty_token",
     "--token-file",
     {"--token-file", "empty-token", "--no-passphrase"},
     "ibs: empty-token: holds no token"},
    {"public_key_not_there",
     "--fingerprint",
     {"--authority", "absent.pub", "--no-passphrase"},
     "ibs: absent.pub: "},
    {"no_terminal_for_passphrase",
     "",
     {},
     "ibs: alice.key: no terminal to ask for its new passphrase"},
    {"nothing_listens", "", {"--no-passphrase"}, "ibs: https://127.0.0.1:1: cannot reach it: "},
};

TEST_P(EnrolRefuses, WithOneLineAndNothingWritten)
{
    const Refused &row = GetParam();
    const Ran ran = run_program(enrol_words(row), folder.string());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.err.rfind(row.says, 0), 0U) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(folder / "alice.key"));
    std::ifstream taken(folder / "taken.key");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "not to be touched\n");
}

INSTANTIATE_TEST_SUITE_P(Enrol, EnrolRefuses, testing::ValuesIn(refused_rows), RowName());

// ibs built without its client, or installed without it, says so and asks nothing.
TEST_F(EnrolFolder, WithoutItsClientSaysSo)
{
    fs::copy_file(IBS_PATH, folder / "ibs", fs::copy_options::overwrite_existing);
    std::vector<std::string> words = enrol_words({"whole", "", {"--no-passphrase"}, ""});
    words.front() = (folder / "ibs").string();
    const Ran ran = run_program(words, folder.string());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.err, "ibs: enrol: ibs-enrol is not installed beside this program, in "
                           + folder.string() + "/\n");
}

}  // namespace
