// The authorities that the user trusts, as git's configuration names them: read by running
// git itself, so that ~/, includes and `git -c` mean what they mean to git.

#include "programs/ibs-git/git.h"

#include "programs/files/descriptor.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// More than any list of key files' names.
constexpr std::size_t most_output = std::size_t{1024} * 1024;

// -z ends each value with a NUL: a name may hold a line feed.
const char *const git_config[] = {"git",       "config",        "-z",   "--type=path",
                                  "--get-all", "ibs.authority", nullptr};

struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    bool made = false;
    SpawnActions() : made(posix_spawn_file_actions_init(&actions) == 0) {}
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    SpawnActions(SpawnActions &&) = delete;
    SpawnActions &operator=(SpawnActions &&) = delete;
    ~SpawnActions()
    {
        if (made)
            (void)posix_spawn_file_actions_destroy(&actions);
    }
};

// git, started with its output into the pipe's writing end and nothing on its input (the
// payload is ours).
ibs_status start_git(int output, pid_t &pid, ibs_error &error)
{
    SpawnActions spawn;
    if (!spawn.made
        || posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)
               != 0
        || posix_spawn_file_actions_adddup2(&spawn.actions, output, STDOUT_FILENO) != 0)
        return refuse(error, IBS_FAILURE, "cannot run git config (out of memory?)");
    const int started = posix_spawnp(&pid, "git", &spawn.actions, nullptr,
                                     const_cast<char *const *>(git_config), environ);
    if (started != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot run git config", started));
    return IBS_OK;
}

// Everything git writes, up to most_output.
ibs_status read_output(int fd, std::string &text, ibs_error &error)
{
    unsigned char block[4096];
    for (;;) {
        const ssize_t got = read_some(fd, block, sizeof block);
        if (got < 0)
            return refuse(error, IBS_FAILURE,
                          system_reason("cannot read git config's output", errno));
        if (got == 0)
            return IBS_OK;
        if (text.size() + static_cast<std::size_t>(got) > most_output)
            return refuse(error, IBS_FAILURE, "git config's output is too long");
        text.append(reinterpret_cast<const char *>(block), static_cast<std::size_t>(got));
    }
}

// git's exit status, or -1 when it did not exit.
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

ibs_status configured_authorities(std::vector<std::string> &files, ibs_error &error)
{
    files.clear();
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot run git config", errno));
    ScopedFd reading(ends[0]);
    ScopedFd writing(ends[1]);
    pid_t pid = -1;
    const ibs_status started = start_git(writing.get(), pid, error);
    writing.reset();
    if (started != IBS_OK)
        return started;
    std::string text;
    const ibs_status read = read_output(reading.get(), text, error);
    reading.reset();  // git, should it write on, stops
    const int status = wait_for(pid);
    if (read != IBS_OK)
        return read;
    // 1: the key is not set.
    if (status == 1 && text.empty())
        return IBS_OK;
    if (status != 0)
        return refuse(
            error, IBS_FAILURE,
            "git config --get-all ibs.authority failed"
                + (status < 0 ? std::string() : " (exit " + std::to_string(status) + ")"));
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        files.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return IBS_OK;
}
