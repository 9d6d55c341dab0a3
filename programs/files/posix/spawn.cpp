// The system's half of spawn.h on POSIX systems: posix_spawnp, with the program's output into
// a pipe that is read to its end, or posix_spawn of a program beside the running one, and
// waitpid.

#include "programs/files/spawn.h"

#include "core/scope_guard.h"
#include "core/text.h"
#include "programs/files/descriptor.h"
#include "programs/files/error.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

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

// The folder, with its last /, of the running program's executable: Linux's /proc/self/exe
// names it; a system without that file is refused, as a program not found beside.
ibs_status own_folder(std::string &folder, ibs_error &error)
{
    char path[PATH_MAX];
    const ssize_t got = readlink("/proc/self/exe", path, sizeof path);
    if (got <= 0 || static_cast<std::size_t>(got) >= sizeof path) {
        const int error_number = got < 0 ? errno : ENAMETOOLONG;
        return refuse(error, IBS_FAILURE,
                      system_reason("cannot find the program's own executable", error_number));
    }
    folder.assign(path, static_cast<std::size_t>(got));
    folder.erase(folder.rfind('/') + 1);
    return IBS_OK;
}

}  // namespace

ibs_status run_beside(const std::string &name, const std::vector<std::string> &args, int &status,
                      ibs_error &error)
{
    status = -1;
    std::string folder;
    if (own_folder(folder, error) != IBS_OK)
        return IBS_FAILURE;
    std::string program = folder + name;
    if (access(program.c_str(), X_OK) != 0) {
        const int error_number = errno;  // before the reason's text is allocated
        if (error_number == ENOENT)
            return refuse(error, IBS_FAILURE,
                          name + " is not installed beside this program, in "
                              + escape_text(folder));
        return refuse(error, IBS_FAILURE,
                      system_reason(("cannot run " + escape_text(program)).c_str(), error_number));
    }
    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (started != 0)
        return refuse(error, IBS_FAILURE,
                      system_reason(("cannot run " + escape_text(program)).c_str(), started));
    status = wait_for(pid);
    return IBS_OK;
}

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

ibs_status become_program(const std::vector<std::string> &argv, bool &missing, ibs_error &error)
{
    missing = false;
    std::vector<char *> words;
    words.reserve(argv.size() + 1);
    for (const std::string &word : argv)
        words.push_back(const_cast<char *>(word.c_str()));
    words.push_back(nullptr);
    (void)execvp(words[0], words.data());
    const int error_number = errno;  // before the reason's text is allocated
    missing = error_number == ENOENT;
    return refuse(error, IBS_FAILURE,
                  system_reason(("cannot run " + escape_text(argv.front())).c_str(), error_number));
}
