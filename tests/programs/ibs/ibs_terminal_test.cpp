// ibs asking for passphrases on its controlling terminal, a pseudo-terminal that the test
// types into: the profile's prompts, echo off while a passphrase is typed and on again on
// every path (a wrong passphrase, two that differ, Ctrl-C), and nothing written unless
// the command succeeds, and no core dumped while a secret is held; the progress line.

#include "tests/support/terminal.h"

#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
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
    // Nothing to sign is there: said before the key is read, so no passphrase is asked.
    {"missing_input",
     {"sign", "--key", "secret.key", "--out", "gone.sig", "gone.txt"},
     {},
     false,
     2,
     "ibs: gone.txt: cannot open: No such file or directory",
     "gone.sig"},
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
    if (!take_terminal(terminal, dir.c_str(), err))
        ::_exit(127);
    std::vector<std::string> words{IBS_PATH};
    words.insert(words.end(), args.begin(), args.end());
    exec_command(words);
}

// A folder with the known answers' keys and an encrypted user key, secret.key.
class KeyFolder : public testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        dir = known::folder_with("ibs-terminal", {"authority.key", "authority.pub", "user.key",
                                                  "fox.txt", "fox.txt.sig"});
        std::ofstream(dir / "pass", std::ios::binary) << "correct horse\n";
        const Ran made = run_program({IBS_PATH, "extract", "--authority", "authority.key", "--id",
                                      id, "--out", "secret.key", "--new-passphrase-file", "pass"},
                                     dir.string());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    void TearDown() override { fs::remove_all(dir); }
};

class TerminalTest : public KeyFolder, public testing::WithParamInterface<Dialogue> {};

TEST_P(TerminalTest, AsksWithEchoOffAndRestoresIt)
{
    const Dialogue &row = GetParam();
    Terminal terminal;
    const auto [child, err] = start_on_terminal(terminal, [&](int to) {
        if (raise_core_size())
            run_on_terminal(terminal, dir, row.args, to);
    });
    ASSERT_GE(child, 0);

    std::string output;
    std::string expected;
    // At its first prompt each command holds a secret, or is about to read one.
    DumpState state;
    if (!row.exchanges.empty() && read_until(terminal.master, output, row.exchanges[0].prompt))
        state = dump_state(child);
    bool answered = answer(terminal.master, row.exchanges, output, expected);
    if (answered && row.interrupt) {
        // The next prompt shows, then the terminal's interrupt character, as Ctrl-C sends it.
        answered = read_until(terminal.master, output, expected + "Repeat the new passphrase: ")
                   && ::write(terminal.master, "\x03", 1) == 1;
        expected += "Repeat the new passphrase: ";
    }
    const auto [status, said] = end_child(child, answered, terminal.master, output, err);

    ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
    EXPECT_EQ(output, expected);
    if (row.interrupt)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.status) << status;
    else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status) << status;
    EXPECT_EQ(said.rfind(row.says, 0), 0U) << said;
    EXPECT_TRUE(echo_is_on(terminal.slave));
    if (!row.exchanges.empty())
        expect_no_core(state);
    EXPECT_EQ(fs::exists(dir / row.written), row.status == 0);
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0U) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Dialogues, TerminalTest, testing::ValuesIn(dialogues), RowName());

// The progress line of a call that runs for more than a second: verify waits on a named
// pipe for its second file's bytes, which the test writes once the line has shown (or a
// second and a half has gone by). Shown and rewritten in place on a terminal, then cleared
// before the summary; never with -q, nor when standard error is a pipe.
struct ProgressCase {
    const char *name;
    bool error_on_terminal;
    std::vector<std::string> extra;
    bool shows;
};

void PrintTo(const ProgressCase &row, std::ostream *os)
{
    *os << row.name;
}

const ProgressCase progress_cases[] = {
    {"terminal", true, {}, true},
    {"terminal_quiet", true, {"-q"}, false},
    {"pipe", false, {}, false},
};

class ProgressTest : public KeyFolder, public testing::WithParamInterface<ProgressCase> {};

// sign of two files, its second held in the fault-capable build's stop mode before its
// signature is put in place (an INPUT must be a regular file, so no FIFO can hold it), until
// the progress line has shown or had its time to.
TEST_P(ProgressTest, ShowsOnATerminalAloneAndIsCleared)
{
#ifndef IBS_FAULTS_PATH
    GTEST_SKIP() << "the stop mode needs the fault-capable build";
#else
    const ProgressCase &row = GetParam();
    std::ofstream(dir / "first", std::ios::binary) << "first\n";
    std::ofstream(dir / "slow", std::ios::binary) << "slow\n";
    Terminal terminal;
    int go[2] = {};
    int report[2] = {};
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(report), 0);
    std::vector<std::string> args{"sign", "--key", "user.key", "-j", "2", "first", "slow"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const std::string stops = std::to_string(go[0]) + "," + std::to_string(report[1]);
    const auto [child, err] = start_on_terminal(terminal, [&](int to) {
        ::close(terminal.master);
        ::close(go[1]);
        ::close(report[0]);
        const int null = ::open("/dev/null", O_RDWR);
        const int tty = ::setsid() < 0 ? -1 : ::open(terminal.slave_name.c_str(), O_RDWR);
        if (null < 0 || tty < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(null, STDIN_FILENO) < 0
            || ::dup2(null, STDOUT_FILENO) < 0
            || ::dup2(row.error_on_terminal ? tty : to, STDERR_FILENO) < 0
            || ::setenv("IBS_FAULT_STOPS", stops.c_str(), 1) != 0
            || ::setenv("IBS_FAULT_STOP_FILE", "slow.sig", 1) != 0)
            ::_exit(127);
        std::vector<std::string> words{IBS_FAULTS_PATH};
        words.insert(words.end(), args.begin(), args.end());
        exec_command(words);
    });
    ASSERT_GE(child, 0);
    ::close(go[0]);
    ::close(report[1]);

    std::string output;
    bool shown = false;
    if (row.shows)
        shown = read_until(terminal.master, output, "1 of 2 files");
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The held file goes on, and every stop after it passes.
    ::close(go[1]);
    const auto [status, said] = end_child(child, true, terminal.master, output, err);
    ::close(report[0]);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string summary =
        row.extra.empty() ? "ibs: 2 signed, 0 already signed, 0 failed" : "";
    if (row.shows) {
        ASSERT_TRUE(shown) << "no progress line; the terminal showed: " << output;
        // "\rLINE", rewritten in place, then blanked to its width and the summary after it.
        const std::size_t last = output.rfind("\ribs: 1 of 2 files");
        ASSERT_NE(last, std::string::npos) << output;
        const std::size_t cleared = output.find('\r', last + 1);
        ASSERT_NE(cleared, std::string::npos) << output;
        const std::string line = output.substr(last + 1, cleared - last - 1);
        EXPECT_NE(line.find(" of 2 files, "), std::string::npos) << line;
        EXPECT_EQ(output.substr(cleared),
                  "\r" + std::string(line.size(), ' ') + "\r" + summary + "\r\n");
    } else {
        const std::string line_end = row.error_on_terminal ? "\r\n" : "\n";
        EXPECT_EQ(output + said, summary.empty() ? "" : summary + line_end);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressTest, testing::ValuesIn(progress_cases), RowName());

// The program whose console the Console table types into: this build's, or another named on
// the command line with the emulator that runs it ("wine ibs.exe").
std::vector<std::string> &program()
{
    static std::vector<std::string> words{IBS_PATH};
    return words;
}

// What a terminal showed, less the escape sequences and carriage returns with which a
// console may draw it (Wine's does): the text alone. A move of the cursor forward, over
// cells left blank, shows as the spaces it passes.
std::string shown_text(const std::string &output)
{
    std::string text;
    for (std::size_t k = 0; k < output.size(); ++k) {
        if (output[k] == '\x1b' && k + 1 < output.size() && output[k + 1] == '[') {
            const std::size_t start = k + 2;
            for (k = start; k < output.size() && (output[k] < 0x40 || output[k] > 0x7e);)
                ++k;
            if (k < output.size() && output[k] == 'C')
                text.append(k == start ? 1 : std::strtoul(output.c_str() + start, nullptr, 10),
                            ' ');
        } else if (output[k] != '\r') {
            text += output[k];
        }
    }
    return text;
}

// Waits until the terminal's echo is off: Wine's console takes the terminal over only once
// it reads, and what is typed before then would be the terminal's own to echo and edit.
bool echo_goes_off(int slave)
{
    for (int waited = 0; echo_is_on(slave); waited += 10) {
        if (waited >= deadline_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool read_shown(int master, std::string &output, const std::string &text)
{
    while (shown_text(output).find(text) == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        if (::poll(&ready, 1, deadline_ms) != 1
            || (got = ::read(master, buffer, sizeof buffer)) <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// The same dialogues with any program on its console, which is also its standard input and
// output (Wine's console is read from the one and drawn on the other): the prompts show, what is
// typed never does, and a passphrase that is not ASCII is taken as UTF-8, the bytes that a
// passphrase file holds on every system.
struct ConsoleDialogue {
    const char *name;
    std::vector<std::string> args;
    std::vector<Exchange> exchanges;  // typed ends with CR, as Enter sends it
    bool interrupt;                   // types Ctrl-C at the next prompt
    bool succeeds;
    const char *written;  // the file that the command writes, or reads when it succeeds
    std::string shows;    // what the console then shows, as text
};

void PrintTo(const ConsoleDialogue &row, std::ostream *os)
{
    *os << row.name;
}

const std::string not_ascii = "Zo\xc3\xab \xe6\x95\xb0\xe6\x8d\xae";  // Zoë 数据

const ConsoleDialogue console_dialogues[] = {
    {"right_passphrase",
     {"sign", "--key", "secret.key", "--out", "fox.sig", "fox.txt"},
     {{"Passphrase for secret.key: ", "correct horse\r"}},
     false,
     true,
     "fox.sig",
     ""},
    {"new_passphrase_not_ascii",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "new.key"},
     {{"New passphrase for new.key: ", not_ascii + "\r"},
      {"Repeat the new passphrase: ", not_ascii + "\r"}},
     false,
     true,
     "new.key",
     ""},
    {"new_passphrases_differ",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "new.key"},
     {{"New passphrase for new.key: ", "fresh\r"}, {"Repeat the new passphrase: ", "fresh!\r"}},
     false,
     false,
     "new.key",
     ""},
    {"interrupted",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "new.key"},
     {{"New passphrase for new.key: ", "fresh\r"}},
     true,
     false,
     "new.key",
     ""},
    // A name printed to the console shows as its characters, whatever the code page.
    {"identity_on_the_console",
     {"verify", "--authority", "authority.pub", "--id", id, "fox.txt"},
     {},
     false,
     true,
     "fox.txt.sig",
     "fox.txt: Good signature from " + id + "\n"},
};

[[noreturn]] void run_on_console(const Terminal &terminal, const fs::path &dir,
                                 const std::vector<std::string> &args, int err)
{
    ::close(terminal.master);
    const int console = ::setsid() < 0 ? -1 : ::open(terminal.slave_name.c_str(), O_RDWR);
    if (console < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(console, STDIN_FILENO) < 0
        || ::dup2(console, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
    std::vector<std::string> words = program();
    words.insert(words.end(), args.begin(), args.end());
    exec_command(words);
}

class ConsoleTable : public KeyFolder, public testing::WithParamInterface<ConsoleDialogue> {};

TEST_P(ConsoleTable, PromptsWithoutShowingWhatIsTyped)
{
    const ConsoleDialogue &row = GetParam();
    Terminal terminal;
    const auto [child, err] =
        start_on_terminal(terminal, [&](int to) { run_on_console(terminal, dir, row.args, to); });
    ASSERT_GE(child, 0);
    std::string output;
    bool answered = true;
    for (const Exchange &step : row.exchanges) {
        answered = answered && read_shown(terminal.master, output, step.prompt)
                   && echo_goes_off(terminal.slave)
                   && ::write(terminal.master, step.typed.data(), step.typed.size())
                          == static_cast<ssize_t>(step.typed.size());
    }
    if (answered && row.interrupt)
        answered = read_shown(terminal.master, output, "Repeat the new passphrase: ")
                   && echo_goes_off(terminal.slave) && ::write(terminal.master, "\x03", 1) == 1;
    const auto [status, said] = end_child(child, answered, terminal.master, output, err);

    ASSERT_TRUE(answered) << "no prompt within the deadline; the console showed: "
                          << shown_text(output);
    const std::string shown = shown_text(output);
    for (const Exchange &step : row.exchanges) {
        const std::string typed = step.typed.substr(0, step.typed.size() - 1);
        EXPECT_EQ(shown.find(typed), std::string::npos) << "showed what was typed: " << shown;
    }
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, row.succeeds) << status << said;
    EXPECT_EQ(said.empty(), row.succeeds || row.interrupt) << said;
    EXPECT_EQ(fs::exists(dir / row.written), row.succeeds);
    EXPECT_NE(shown.find(row.shows), std::string::npos) << shown;
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0U) << entry.path();
    if (row.succeeds && row.name == std::string("new_passphrase_not_ascii")) {
        // This build opens the key with the passphrase's UTF-8 bytes in a file.
        std::ofstream(dir / "typed", std::ios::binary) << not_ascii << "\n";
        const Ran used = run_program({IBS_PATH, "sign", "--key", "new.key", "--passphrase-file",
                                      "typed", "--out", "fox.sig", "fox.txt"},
                                     dir.string());
        EXPECT_EQ(used.status, 0) << used.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleTable, testing::ValuesIn(console_dialogues), RowName());

}  // namespace

// Usage: ibs_terminal_tests [GoogleTest's options] [PROGRAM...]
// With a PROGRAM (its words may begin with an emulator: "wine ibs.exe"), the Console table
// types into its console instead of this build's.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        std::vector<std::string> words(argv + 1, argv + argc);
        for (std::string &word : words)
            if (fs::exists(word))
                word = fs::absolute(word).string();
        program() = words;
    }
    return RUN_ALL_TESTS();
}
