// The system's half of spawn.h on POSIX systems: posix_spawnp, with the program's output into
// a pipe that is read to its end, and waitpid.

#include "programs/files/spawn.h"

#include "core/scope_guard.h"
#include "programs/files/descriptor.h"
#include "programs/files/error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

void destroy_actions(posix_spawn_file_actions_t *actions)
{
    (void)posix_spawn_file_actions_destroy(actions);
}

// Gives back what posix_spawn_file_actions_init and the calls that add to the actions took,
// for actions that the stack holds.
using ActionsMade = ScopeGuard<posix_spawn_file_actions_t, destroy_actions>;

// The program, started with its output into the pipe's writing end and nothing on its input.
ibs_status start_program(const char *const argv[], const std::string &what, int output, pid_t &pid,
                         ibs_error &error)
{
    posix_spawn_file_actions_t actions{};
    ActionsMade made;
    if (posix_spawn_file_actions_init(&actions) == 0)
        made.reset(&actions);
    if (!made
        || posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0
        || posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) != 0)
        return refuse(error, IBS_FAILURE, "cannot run " + what + " (out of memory?)");
    const int started =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
    if (started != 0)
        return refuse(error, IBS_FAILURE, system_reason(("cannot run " + what).c_str(), started));
    return IBS_OK;
}

// Everything that the program writes, up to most bytes.
ibs_status read_output(int fd, const std::string &what, std::size_t most, std::string &text,
                       ibs_error &error)
{
    unsigned char block[4096];
    for (;;) {
        const ssize_t got = read_some(fd, block, sizeof block);
        if (got < 0) {
            const int error_number = errno;  // before the reason's text is allocated
            return refuse(
                error, IBS_FAILURE,
                system_reason(("cannot read " + what + "'s output").c_str(), error_number));
        }
        if (got == 0)
            return IBS_OK;
        if (text.size() + static_cast<std::size_t>(got) > most)
            return refuse(error, IBS_FAILURE, what + "'s output is too long");
        text.append(reinterpret_cast<const char *>(block), static_cast<std::size_t>(got));
    }
}

// The program's exit status, or -1 when it did not exit.
int wait_for(pid_t pid)
{
    int status = 0;
    pid_t waited = 0;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

ibs_status run_for_output(const char *const argv[], const std::string &what, std::size_t most,
                          std::string &output, int &status, ibs_error &error)
{
    output.clear();
    status = -1;
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        const int error_number = errno;  // before the reason's text is allocated
        return refuse(error, IBS_FAILURE,
                      system_reason(("cannot run " + what).c_str(), error_number));
    }
    ScopedFd reading(ends[0]);
    ScopedFd writing(ends[1]);
    pid_t pid = -1;
    const ibs_status started = start_program(argv, what, writing.get(), pid, error);
    writing.reset();
    if (started != IBS_OK)
        return started;
    const ibs_status read = read_output(reading.get(), what, most, output, error);
    reading.reset();  // the program, should it write on, stops
    status = wait_for(pid);
    return read;
}
