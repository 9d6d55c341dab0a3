#ifndef IBS_TESTS_IBS_RUN_PROGRAM_H
#define IBS_TESTS_IBS_RUN_PROGRAM_H

// Runs a program as a process in a folder of its own, with no controlling terminal, given
// standard input, and returns what it wrote and how it ended. A test that must act while
// the program runs starts it and finishes it in two steps.

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

struct Ran {
    int status = -1;    // the exit status, or -1 if it did not exit
    int signal = 0;     // the signal that ended it, or 0
    long peak_kib = 0;  // its largest resident set (ru_maxrss)
    std::string out;
    std::string err;
};

// A program that runs: its process and the test's ends of its standard streams.
struct Started {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

// In the child: the program replaces it, found on PATH when it is a bare name.
[[noreturn]] inline void exec_command(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// In the child: the pipes become its standard streams, the environment gets its extra
// NAME=VALUE entries, and the program replaces it.
[[noreturn]] inline void exec_in_child(const std::vector<std::string> &command,
                                       const std::string &folder,
                                       const std::vector<std::string> &environment,
                                       const int (&in)[2], const int (&out)[2], const int (&err)[2])
{
    // A session of its own has no controlling terminal: nothing can prompt the tester.
    if (setsid() < 0 || chdir(folder.c_str()) != 0 || dup2(in[0], STDIN_FILENO) < 0
        || dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0)
        _exit(127);
    for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        (void)close(fd);
    for (const std::string &entry : environment)
        (void)putenv(const_cast<char *>(entry.c_str()));
    exec_command(command);
}

// Moves what one descriptor has into its sink; closes it at its end.
inline void drain_ready(pollfd &fd, std::string &sink)
{
    if (fd.fd < 0 || fd.revents == 0)
        return;
    char buffer[4096];
    const ssize_t got = read(fd.fd, buffer, sizeof buffer);
    if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
        return;
    }
    (void)close(fd.fd);
    fd.fd = -1;
}

// Feeds the input and drains both outputs together, so that no pipe fills up.
inline void exchange(int to_child, int from_out, int from_err, const std::string &input, Ran &ran)
{
    std::size_t fed = 0;
    if (input.empty()) {
        (void)close(to_child);
        to_child = -1;
    }
    pollfd fds[3] = {{from_out, POLLIN, 0}, {from_err, POLLIN, 0}, {to_child, POLLOUT, 0}};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && poll(fds, 3, 120000) > 0) {
        drain_ready(fds[0], ran.out);
        drain_ready(fds[1], ran.err);
        if (fds[2].fd < 0 || fds[2].revents == 0)
            continue;
        const ssize_t put = write(fds[2].fd, input.data() + fed, input.size() - fed);
        fed += put > 0 ? static_cast<std::size_t>(put) : 0;
        if (put <= 0 || fed == input.size()) {
            (void)close(fds[2].fd);
            fds[2].fd = -1;
        }
    }
    for (const pollfd &fd : fds)
        if (fd.fd >= 0)
            (void)close(fd.fd);
}

// Starts command in folder; pid stays -1 if it could not be started.
inline Started start_program(const std::vector<std::string> &command, const std::string &folder,
                             const std::vector<std::string> &environment = {})
{
    Started started;
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        return started;
    const pid_t pid = fork();
    if (pid == 0)
        exec_in_child(command, folder, environment, in, out, err);
    for (const int fd : {in[0], out[1], err[1]})
        (void)close(fd);
    if (pid < 0) {
        for (const int fd : {in[1], out[0], err[0]})
            (void)close(fd);
        return started;
    }
    started = {pid, in[1], out[0], err[0]};
    return started;
}

// Feeds input, collects the outputs and waits for the program to end.
inline Ran finish_program(const Started &started, const std::string &input = "")
{
    Ran ran;
    if (started.pid < 0)
        return ran;
    // A program that stops reading its input must not end the test.
    const auto ignored = std::signal(SIGPIPE, SIG_IGN);
    exchange(started.in, started.out, started.err, input, ran);
    (void)std::signal(SIGPIPE, ignored);
    int status = 0;
    rusage usage{};
    if (wait4(started.pid, &status, 0, &usage) != started.pid)
        return ran;
    if (WIFEXITED(status))
        ran.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ran.signal = WTERMSIG(status);
    ran.peak_kib = usage.ru_maxrss;
    return ran;
}

inline Ran run_program(const std::vector<std::string> &command, const std::string &folder,
                       const std::string &input = "",
                       const std::vector<std::string> &environment = {})
{
    return finish_program(start_program(command, folder, environment), input);
}

#endif
