// ibs passphrase on a pseudo-terminal, where it asks what no file gives: the key that it
// writes opens with the new passphrase and no longer with the old, or in the clear, and keeps
// its file's mode; every refusal leaves the key byte for byte as it was. Either way no
// temporary file is left beside it.

#include "tests/support/terminal.h"

#include "tests/support/known_answers.h"
#include "tests/support/quick_keys.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string &id = known::identity;

struct Change {
    const char *name;
    const char *key;  // secret.key: the known user key under pass; ca.key: the authority's
    std::vector<std::string> options;
    std::vector<Exchange> exchanges;  // what is asked on the terminal, and typed
    int status;
    const char *says;                 // standard error, whole
    const char *opens_with = "";      // once changed: the passphrase file that opens it, "" none
    const char *no_longer = nullptr;  // and the one that opened it before, now refused
};

void PrintTo(const Change &row, std::ostream *os)
{
    *os << row.name;
}

const std::vector<Exchange> old_asked = {{"Passphrase for secret.key: ", "correct horse\n"}};

const Change changes[] = {
    {"asked_on_the_terminal",
     "secret.key",
     {},
     {{"Passphrase for secret.key: ", "correct horse\n"},
      {"New passphrase for secret.key: ", "battery staple\n"},
      {"Repeat the new passphrase: ", "battery staple\n"}},
     0,
     "",
     "new",
     "pass"},
    {"from_files",
     "secret.key",
     {"--passphrase-file", "pass", "--new-passphrase-file", "new"},
     {},
     0,
     "",
     "new",
     nullptr},
    {"to_the_clear", "secret.key", {"--no-passphrase"}, old_asked, 0, "", "", nullptr},
    {"from_the_clear", "user.key", {"--new-passphrase-file", "new"}, {}, 0, "", "new", nullptr},
    // An encrypted file is a user key or an authority's: only its decryption tells.
    {"encrypted_authority",
     "ca.key",
     {"--passphrase-file", "pass", "--new-passphrase-file", "new"},
     {},
     0,
     "",
     "new",
     "pass"},
    {"wrong_passphrase",
     "secret.key",
     {"--new-passphrase-file", "new"},
     {{"Passphrase for secret.key: ", "correct horse!\n"}},
     2,
     "ibs: secret.key: cannot decrypt it: wrong passphrase?\n"},
    {"new_passphrases_differ",
     "secret.key",
     {"--passphrase-file", "pass"},
     {{"New passphrase for secret.key: ", "battery staple\n"},
      {"Repeat the new passphrase: ", "battery stable\n"}},
     2,
     "ibs: secret.key: the two passphrases differ\n"},
    {"public_key",
     "authority.pub",
     {"--no-passphrase"},
     {},
     2,
     "ibs: authority.pub: is the authority's public key, which has no passphrase: give its "
     "secret key\n"},
    {"signature",
     "fox.txt.sig",
     {"--no-passphrase"},
     {},
     2,
     "ibs: fox.txt.sig: is a signature, which has no passphrase: give a secret key\n"},
    // The link would become a file of its own, and the key it names stay as it was.
    {"link",
     "link.key",
     {"--new-passphrase-file", "new"},
     {},
     2,
     "ibs: link.key: is not a regular file: only a file is replaced\n"},
    // Its new passphrase would be lost with the file that held it.
    {"passphrase_file_is_the_key",
     "user.key",
     {"--new-passphrase-file", "user.key"},
     {},
     2,
     "ibs: user.key: is also an input of this command: not written\n"},
    {"standard_input",
     "-",
     {"--no-passphrase"},
     {},
     2,
     "ibs: passphrase: changes a file in place: FILE is a file, not - (standard input) (see ibs "
     "passphrase --help)\n"},
};

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Whether key opens with the passphrase file with ("" for a key in the clear): a user key
// signs, an authority's extracts.
Ran opened(const fs::path &dir, const std::string &key, const std::string &with)
{
    std::vector<std::string> args{IBS_PATH, "sign", "--key", key, "--out", "-", "fox.txt"};
    if (key == "ca.key")
        args = {IBS_PATH, "extract",  "--authority",    key, "--id", id,
                "--out",  "made.key", "--no-passphrase"};
    if (!with.empty()) {
        args.emplace_back("--passphrase-file");
        args.push_back(with);
    }
    return run_program(args, dir.string());
}

class PassphraseTest : public testing::TestWithParam<Change> {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = known::folder_with("ibs-passphrase", {"authority.key", "authority.pub", "user.key",
                                                    "fox.txt", "fox.txt.sig"});
        std::ofstream(dir / "pass", std::ios::binary) << "correct horse\n";
        std::ofstream(dir / "new", std::ios::binary) << "battery staple\n";
        fs::create_symlink("user.key", dir / "link.key");
        // Of few iterations: what the row checks is ibs's own file of 600,000.
        std::ofstream(dir / "secret.key", std::ios::binary)
            << quick_keys::encrypted(known::read("user.key"), "correct horse");
        std::ofstream(dir / "ca.key", std::ios::binary)
            << quick_keys::encrypted(known::read("authority.key"), "correct horse");
    }

    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(PassphraseTest, ChangesTheKeyOrLeavesItAsItWas)
{
    const Change &row = GetParam();
    const fs::path key = dir / row.key;
    const bool file = row.key != std::string("-");
    // Neither ibs's own mode for a secret (0600) nor what the umask gives.
    if (file)
        fs::permissions(key,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = file ? read_file(key) : "";

    std::vector<std::string> words{IBS_PATH, "passphrase", row.key};
    words.insert(words.end(), row.options.begin(), row.options.end());
    Terminal terminal;
    // ibs in dir with the terminal as its controlling one, standard error on the pipe.
    const auto [child, err] = start_on_terminal(terminal, [&](int to) {
        if (take_terminal(terminal, dir.c_str(), to))
            exec_command(words);
    });
    ASSERT_GE(child, 0);
    std::string output;
    std::string expected;
    const bool answered = answer(terminal.master, row.exchanges, output, expected);
    const auto [status, said] = end_child(child, answered, terminal.master, output, err);

    ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
    EXPECT_EQ(output, expected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << status;
    EXPECT_EQ(said, row.says);
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0U) << entry.path();
    if (file) {
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(read_file(key) == before, row.status != 0);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link.key"));
    if (row.status != 0)
        return;
    // The old one first: an authority's check writes made.key.
    if (row.no_longer != nullptr) {
        const Ran old = opened(dir, row.key, row.no_longer);
        EXPECT_EQ(old.status, 2);
        EXPECT_EQ(old.err,
                  "ibs: " + std::string(row.key) + ": cannot decrypt it: wrong passphrase?\n");
    }
    const Ran now = opened(dir, row.key, row.opens_with);
    EXPECT_EQ(now.status, 0) << now.err;
}

INSTANTIATE_TEST_SUITE_P(Changes, PassphraseTest, testing::ValuesIn(changes), RowName());

}  // namespace
