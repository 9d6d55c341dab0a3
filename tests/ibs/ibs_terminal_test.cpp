// ibs asking for passphrases on its controlling terminal, a pseudo-terminal that the test
// types into: the profile's prompts, echo off while a passphrase is typed and on again on
// every path (a wrong passphrase, two that differ, Ctrl-C), and nothing written unless
// the command succeeds.

#include "tests/ibs/terminal.h"

#include "known_answers.h"
#include "row_name.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string &id = known::identity;

struct Dialogue {
    const char *name;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;
    bool interrupt;       // types Ctrl-C after the exchanges instead of ending normally
    int status;           // the exit status, or the signal that ends ibs
    const char *says;     // the start of standard error
    const char *written;  // the file that the command writes, when it succeeds
};

void PrintTo(const Dialogue &row, std::ostream *os)
{
    *os << row.name;
}

const Dialogue dialogues[] = {
    {"right_passphrase",
     {"sign", "--key", "secret.key", "--out", "fox.sig", "fox.txt"},
     {{"Passphrase for secret.key: ", "correct horse\n"}},
     false,
     0,
     "",
     "fox.sig"},
    {"wrong_passphrase",
     {"sign", "--key", "secret.key", "--out", "fox.sig", "fox.txt"},
     {{"Passphrase for secret.key: ", "correct horse!\n"}},
     false,
     2,
     "ibs: secret.key: cannot decrypt it",
     "fox.sig"},
    {"new_passphrase",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "new.key"},
     {{"New passphrase for new.key: ", "fresh\n"}, {"Repeat the new passphrase: ", "fresh\n"}},
     false,
     0,
     "",
     "new.key"},
    {"new_passphrases_differ",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "new.key"},
     {{"New passphrase for new.key: ", "fresh\n"}, {"Repeat the new passphrase: ", "fresh!\n"}},
     false,
     2,
     "ibs: new.key: the two passphrases differ",
     "new.key"},
    {"interrupted",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "new.key"},
     {{"New passphrase for new.key: ", "fresh\n"}},
     true,
     SIGINT,
     "",
     "new.key"},
};

// Runs ibs in dir with the terminal as its controlling terminal and its standard error on
// a pipe; standard input and output are /dev/null.
[[noreturn]] void run_on_terminal(const Terminal &terminal, const fs::path &dir,
                                  const std::vector<std::string> &args, int err)
{
    ::close(terminal.master);
    const int null = ::open("/dev/null", O_RDWR);
    if (::setsid() < 0 || ::chdir(dir.c_str()) != 0 || null < 0
        || ::open(terminal.slave_name.c_str(), O_RDWR) < 0 || ::dup2(null, STDIN_FILENO) < 0
        || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
    std::vector<std::string> words{IBS_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

class TerminalTest : public testing::TestWithParam<Dialogue> {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "ibs-terminal-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name;
        for (const char *file : {"authority.key", "user.key", "fox.txt"})
            fs::copy_file(known::path(file), dir / file);
        std::ofstream(dir / "pass", std::ios::binary) << "correct horse\n";
        const Ran made = run_program({IBS_PATH, "extract", "--authority", "authority.key", "--id",
                                      id, "--out", "secret.key", "--new-passphrase-file", "pass"},
                                     dir.string());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(TerminalTest, AsksWithEchoOffAndRestoresIt)
{
    const Dialogue &row = GetParam();
    Terminal terminal;
    open_terminal(terminal);
    int err[2] = {};
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        run_on_terminal(terminal, dir, row.args, err[1]);
    ::close(err[1]);

    std::string output;
    std::string expected;
    bool answered = answer(terminal.master, row.exchanges, output, expected);
    if (answered && row.interrupt) {
        // The next prompt shows, then the terminal's interrupt character, as Ctrl-C sends it.
        answered = read_until(terminal.master, output, expected + "Repeat the new passphrase: ")
                   && ::write(terminal.master, "\x03", 1) == 1;
        expected += "Repeat the new passphrase: ";
    }
    if (!answered)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    drain(terminal.master, output);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(err[0]);

    ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
    EXPECT_EQ(output, expected);
    if (row.interrupt)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.status) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << status;
    EXPECT_EQ(said.rfind(row.says, 0), 0U) << said;
    EXPECT_TRUE(echo_is_on(terminal.slave));
    EXPECT_EQ(fs::exists(dir / row.written), row.status == 0);
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0U) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Dialogues, TerminalTest, testing::ValuesIn(dialogues), RowName());

}  // namespace
