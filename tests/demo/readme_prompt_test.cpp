// The README's recipe for reading the demonstration's prompt on a UTF-8 terminal, run as
// it is written there, with the build's program in place of scripts/demo.sh (which builds
// it first), in a pseudo-terminal that nothing is typed into: the terminal must show the
// program's lines and its prompt in Chinese, and the command must end by itself.

#include "tests/support/terminal.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string heading = "### Reading the prompt on a UTF-8 terminal";
const std::string script = "scripts/demo.sh";

// The one line of the first sh block under the heading; empty when there is none.
std::string recipe(const std::string &readme)
{
    std::istringstream in(readme);
    std::string line;
    while (std::getline(in, line) && line != heading) {
    }
    while (std::getline(in, line) && line != "```sh") {
        if (line.rfind('#', 0) == 0)
            return "";  // the next heading: no block under this one
    }
    std::string command;
    while (std::getline(in, line) && line != "```") {
        if (!command.empty())
            return "";  // more than one line: not one command to run
        command = line;
    }
    return command;
}

// Runs the command in sh with the terminal as its controlling terminal and its standard
// streams, as a shell in a terminal runs it.
[[noreturn]] void run_on_terminal(const Terminal &terminal, const std::string &command)
{
    ::close(terminal.master);
    int fd = -1;
    if (::setsid() < 0 || (fd = ::open(terminal.slave_name.c_str(), O_RDWR)) < 0
        || ::dup2(fd, STDIN_FILENO) < 0 || ::dup2(fd, STDOUT_FILENO) < 0
        || ::dup2(fd, STDERR_FILENO) < 0)
        ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
}

TEST(ReadmePrompt, TheRecipeShowsThePromptAsWritten)
{
    std::ifstream file(IBS_README, std::ios::binary);
    ASSERT_TRUE(file) << IBS_README;
    std::ostringstream readme;
    readme << file.rdbuf();
    std::string command = recipe(readme.str());
    ASSERT_FALSE(command.empty()) << "no one-line sh block under \"" << heading << "\"";
    const std::size_t at = command.find(script);
    ASSERT_NE(at, std::string::npos) << command;
    command.replace(at, script.size(), std::string("'") + IBS_DEMO_PATH + "'");

    Terminal terminal;
    open_terminal(terminal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        run_on_terminal(terminal, command);

    // Nothing is typed: the recipe must end on its own, as the README says.
    std::string shown;
    int status = 0;
    const bool ended = wait_showing(terminal.master, child, shown, status);

    ASSERT_TRUE(ended) << "\"" << command << "\" still waits; the terminal showed: " << shown;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The terminal ends each line with CR LF; the prompt has no line feed of its own.
    EXPECT_EQ(shown, "cmp: 0\r\ncmp: 0\r\n结果为0表示验证正确，按任意键退出程序...") << command;
}

}  // namespace
