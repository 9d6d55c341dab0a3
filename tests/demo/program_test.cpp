// The program as a process: what it writes, what it reads and how it exits.

#include "tests/demo/expected_output.h"
#include "tests/support/row_name.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves its declaration to the program; glibc makes it in <unistd.h> as well.
extern char **environ;  // NOLINT(readability-redundant-declaration)

namespace {

// How the program is started and how it ends its lines: by default the build's own program,
// with line feeds; the command line can name another command, such as Wine with a Windows
// build of the program, whose text mode ends lines with CR LF.
struct Target {
    std::vector<std::string> command{IBS_DEMO_PATH};
    std::string line_end = "\n";
};

Target &target()
{
    static Target instance;
    return instance;
}

std::string full_output()
{
    const std::string line = "cmp: 0" + target().line_end;
    return line + line + prompt;
}

enum class Input { ended, closed, held_open };
enum class Output { captured, full_device, closed };

struct Child {
    pid_t pid = -1;
    int in = -1;   // our end of its standard input, when held open
    int out = -1;  // our end of its standard output, when captured
    int err = -1;  // our end of its standard error
};

// A pipe whose ends the child does not inherit (pipe2 is not everywhere).
bool open_pipe(int ends[2])
{
    if (pipe(ends) != 0)
        return false;
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0)
        return true;
    close(ends[0]);
    close(ends[1]);
    ends[0] = ends[1] = -1;
    return false;
}

// Starts the program with its standard streams set up as asked.
Child spawn(const std::vector<std::string> &args, Input input, Output output)
{
    Child child;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);

    if (input == Input::ended)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (input == Input::closed)
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    if (input == Input::held_open && open_pipe(in_pipe)) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
        child.in = in_pipe[1];
    }
    if (output == Output::captured && open_pipe(out_pipe)) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
        child.out = out_pipe[0];
    }
    if (output == Output::full_device)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    if (output == Output::closed)
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    if (open_pipe(err_pipe)) {
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        child.err = err_pipe[0];
    }

    std::vector<char *> argv;
    for (const std::string &word : target().command)
        argv.push_back(const_cast<char *>(word.c_str()));
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);

    // The child's ends now belong to the child alone.
    for (const int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
        if (fd >= 0)
            close(fd);
    return child;
}

// Reads from fd until it ends, until it has `want` bytes, or until the time runs out.
std::string read_from(int fd, std::size_t want = std::string::npos)
{
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd >= 0 && data.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
}

// Waits for the child and returns its exit status, or -1 if it did not exit normally.
int finish(const Child &child)
{
    for (const int fd : {child.in, child.out, child.err})
        if (fd >= 0)
            close(fd);
    int status = 0;
    if (waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct Invocation {
    const char *name;
    std::vector<std::string> args;
    Input input;
    Output output;
    int status;
};

void PrintTo(const Invocation &invocation, std::ostream *os)
{
    *os << invocation.name;
}

class ProgramTest : public testing::TestWithParam<Invocation> {};

TEST_P(ProgramTest, WritesExactlyItsOutputAndExits)
{
    const Invocation &invocation = GetParam();
    if (invocation.output == Output::full_device && access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "this system has no /dev/full";
    Child child = spawn(invocation.args, invocation.input, invocation.output);
    ASSERT_GT(child.pid, 0);
    const std::string out = read_from(child.out);
    const std::string err = read_from(child.err);
    EXPECT_EQ(finish(child), invocation.status);
    if (invocation.output == Output::captured) {
        EXPECT_EQ(out, full_output());
    }
    EXPECT_EQ(err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Invocations, ProgramTest,
    testing::Values(
        Invocation{"plain", {}, Input::ended, Output::captured, 0},
        Invocation{
            "arguments_ignored", {"--help", "-v", "23", ""}, Input::ended, Output::captured, 0},
        Invocation{"input_closed", {}, Input::closed, Output::captured, 0},
        Invocation{"output_device_full", {}, Input::ended, Output::full_device, 1},
        Invocation{"output_closed", {}, Input::ended, Output::closed, 1}),
    RowName());

TEST(Program, ShowsThePromptThroughAPipeBeforeItWaits)
{
    Child child = spawn({}, Input::held_open, Output::captured);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(read_from(child.out, full_output().size()), full_output());

    // All of its output has arrived; it must still be waiting for its character.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0);

    EXPECT_EQ(write(child.in, "x", 1), 1);
    EXPECT_EQ(read_from(child.out), "");
    EXPECT_EQ(read_from(child.err), "");
    EXPECT_EQ(finish(child), 0);
}

}  // namespace

// Usage: program_tests [GoogleTest's options] [--crlf] [COMMAND [ARGS]]
// With a COMMAND, the tests start it (found on PATH) instead of the build's program, with
// the invocation's own arguments after ARGS: for example `--crlf wine ibs-demo.exe`.
int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::vector<std::string> rest(argv + 1, argv + argc);
    auto word = rest.begin();
    if (word != rest.end() && *word == "--crlf") {
        target().line_end = "\r\n";
        ++word;
    }
    if (word != rest.end())
        target().command.assign(word, rest.end());
    return RUN_ALL_TESTS();
}
