#ifndef IBS_TESTS_IBS_TERMINAL_H
#define IBS_TESTS_IBS_TERMINAL_H

// A pseudo-terminal for a child process to take as its controlling terminal, and the
// test's side of it: what the child shows there, and what the test types.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline constexpr int deadline_ms = 30000;

struct Terminal {
    int master = -1;
    int slave = -1;  // kept open here, so that the terminal keeps its settings to be checked
    std::string slave_name;
    Terminal() = default;
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    ~Terminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

inline void open_terminal(Terminal &terminal)
{
    terminal.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal.master, 0);
    ASSERT_EQ(::grantpt(terminal.master), 0);
    ASSERT_EQ(::unlockpt(terminal.master), 0);
    const char *name = ::ptsname(terminal.master);
    ASSERT_NE(name, nullptr);
    terminal.slave_name = name;
    terminal.slave = ::open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal.slave, 0);
}

// In a forked child: makes the terminal its controlling one, as a user's shell would, with
// standard input and output on /dev/null and standard error on err, in the folder dir; false
// when a step fails.
inline bool take_terminal(const Terminal &terminal, const char *dir, int err)
{
    ::close(terminal.master);
    const int null = ::open("/dev/null", O_RDWR);
    return ::setsid() >= 0 && ::chdir(dir) == 0 && null >= 0
           && ::open(terminal.slave_name.c_str(), O_RDWR) >= 0 && ::dup2(null, STDIN_FILENO) >= 0
           && ::dup2(null, STDOUT_FILENO) >= 0 && ::dup2(err, STDERR_FILENO) >= 0;
}

// A child started on the terminal: its pid (-1 when it could not be started) and the end of
// the pipe on its standard error that the test reads.
struct OnTerminal {
    pid_t child = -1;
    int err = -1;
};

// Opens the terminal and forks a child with a pipe for its standard error; the child runs
// in_child with the pipe's end to write to, which takes the terminal and becomes the program
// (or _exits, as the child does if in_child returns).
template <typename InChild> OnTerminal start_on_terminal(Terminal &terminal, InChild in_child)
{
    OnTerminal started;
    open_terminal(terminal);
    int err[2] = {};
    if (terminal.slave < 0 || ::pipe(err) != 0)
        return started;
    started.child = ::fork();
    if (started.child == 0) {
        ::close(err[0]);
        in_child(err[1]);
        ::_exit(127);
    }
    ::close(err[1]);
    if (started.child < 0)
        ::close(err[0]);
    else
        started.err = err[0];
    return started;
}

// Reads what the child writes to its terminal until it holds text; false at the deadline.
inline bool read_until(int master, std::string &output, const std::string &text)
{
    while (output.find(text) == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, deadline_ms) != 1)
            return false;
        char buffer[256];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// What is left to read once the child is gone.
inline void drain(int master, std::string &output)
{
    pollfd ready{master, POLLIN, 0};
    char buffer[256];
    ssize_t got = 0;
    while (::poll(&ready, 1, 0) == 1 && (got = ::read(master, buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<std::size_t>(got));
}

// Waits for the child to end, keeping what it shows on the terminal; at the deadline it is
// killed, and false returned: a child that waits for what nobody types fails its test rather
// than hanging the suite.
inline bool wait_showing(int master, pid_t child, std::string &output, int &status)
{
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0
           && std::chrono::steady_clock::now() < deadline) {
        drain(master, output);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    drain(master, output);
    return ended != 0;
}

// Everything up to the end of a pipe, which is then closed.
inline std::string read_all(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// What a child that ran on the terminal left: its wait status (-1 when it could not be
// waited for) and all that it wrote to the test's pipe.
struct Ended {
    int status = -1;
    std::string said;
};

// Ends a child that ran on the terminal: killed first unless it got what the test gave it (it
// could wait for more for ever), then waited for. What it left on the terminal goes on
// output; its pipe, from, is read to the end and closed.
inline Ended end_child(pid_t child, bool answered, int master, std::string &output, int from)
{
    if (!answered)
        (void)::kill(child, SIGKILL);
    Ended ended;
    // One that still waits, for what nobody types, is killed at the deadline.
    (void)wait_showing(master, child, output, ended.status);
    ended.said = read_all(from);
    return ended;
}

inline bool echo_is_on(int fd)
{
    termios settings{};
    return ::tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// In a forked child: its core size raised as far as it may go, so that a program that it
// becomes shows whether it lowers it; false when it cannot be.
inline bool raise_core_size()
{
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0)
        return false;
    core.rlim_cur = core.rlim_max;
    return ::setrlimit(RLIMIT_CORE, &core) == 0;
}

// What a process that holds a secret shows of it: its core size as /proc/PID/limits writes
// it ("0", "unlimited"; "" when it cannot be read), and whether its /proc files are root's,
// as Linux makes a non-dumpable process's (which tells nothing to a test run as root).
struct DumpState {
    std::string core_size;
    bool owned_by_root = false;
};

inline DumpState dump_state(pid_t pid)
{
    DumpState state;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream limits(folder + "/limits");
    const std::string name = "Max core file size";
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind(name, 0) == 0)
            std::istringstream(line.substr(name.size())) >> state.core_size;
    struct stat status {};
    state.owned_by_root = ::stat((folder + "/status").c_str(), &status) == 0 && status.st_uid == 0;
    return state;
}

// Holds a secret's process to dumping no core.
inline void expect_no_core(const DumpState &state)
{
    EXPECT_EQ(state.core_size, "0");
    if (::getuid() != 0) {
        EXPECT_TRUE(state.owned_by_root) << "dumpable: its /proc files are its user's";
    }
}

struct Exchange {
    std::string prompt;
    std::string typed;
};

// Waits for each prompt and types its answer; expected gets what the terminal should show.
inline bool answer(int master, const std::vector<Exchange> &exchanges, std::string &output,
                   std::string &expected)
{
    for (const Exchange &step : exchanges) {
        expected += step.prompt;
        if (!read_until(master, output, expected)
            || ::write(master, step.typed.data(), step.typed.size())
                   != static_cast<ssize_t>(step.typed.size()))
            return false;
        // The line end that the Enter did not echo, as the terminal writes it.
        expected += "\r\n";
    }
    return true;
}

#endif
