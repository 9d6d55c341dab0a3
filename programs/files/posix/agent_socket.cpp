// The system's half of agent_socket.h on POSIX systems: a Unix socket in a folder of mode
// 0700, a forked process, signals read by a thread of their own, and locked pages.

#include "programs/files/agent_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

// The peer's uid: linux/agent_peer.cpp (SO_PEERCRED) or posix/agent_peer.cpp (getpeereid).
bool peer_uid(int fd, uid_t &uid);

namespace {

// Reads errno on entry, so it has to be called straight after the system call that failed, before
// another call can change errno.
ibs_status system_failure(ibs_error &error, const char *what)
{
    return refuse(error, IBS_FAILURE, system_reason(what, errno));
}

// The folder that a fixed place names: taken only when it is the user's own, of mode 0700.
ibs_status fixed_folder(const std::string &folder, ibs_error &error)
{
    // An existing folder is no failure here, since a fixed place is used again by the next agent.
    // What EEXIST leaves open, whether it is a folder at all and whose, the checks below settle.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return system_failure(error, "cannot make the agent's folder");
    struct stat seen {};
    // lstat, not stat: a link planted under this name is seen as a link and fails S_ISDIR, even
    // when it leads to a folder that would pass.
    if (::lstat(folder.c_str(), &seen) != 0)
        return system_failure(error, "cannot look at the agent's folder");
    if (!S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 0777) != 0700)
        return refuse(error, IBS_FAILURE,
                      "the agent's folder " + folder
                          + " is not a folder of this user's with mode 0700");
    return IBS_OK;
}

// Chooses between two places. With fixed set and a usable XDG_RUNTIME_DIR the name is the same on
// every run, so a client can work it out; otherwise, even with fixed set, mkdtemp makes a new
// folder with a random ending.
ibs_status make_folder(bool fixed, std::string &folder, ibs_error &error)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value counts as no runtime folder, so the place never depends on
    // the current directory.
    const bool has_runtime = runtime != nullptr && *runtime == '/';
    if (fixed && has_runtime) {
        folder = std::string(runtime) + "/ibs-agent";
        return fixed_folder(folder, error);
    }
    std::string pattern = std::string(has_runtime ? runtime : "/tmp") + "/ibs-agent.XXXXXX";
    // mkdtemp writes the chosen letters over the X's, so it needs a writable buffer with its own
    // ending NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)  // mode 0700
        return system_failure(error, "cannot make the agent's folder");
    folder = name.data();
    return IBS_OK;
}

// Turns signals into bytes on a pipe, which agent_wait can poll beside its sockets. sigwait takes
// only signals that are blocked, so agent_signals blocks these same three before it starts this
// thread; the two sets must stay alike.
[[noreturn]] void wait_for_signals(int out)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    for (;;) {
        int number = 0;
        // sigwait returns the error's number itself rather than setting errno; after a failure it
        // simply waits again.
        if (::sigwait(&set, &number) != 0)
            continue;
        const unsigned char byte = 1;
        (void)write_all(out, &byte, 1);
    }
}

}  // namespace

// Fills place before the socket exists, so after a later failure agent_unplace still has the names
// to remove.
ibs_status agent_listen(bool fixed, AgentPlace &place, ScopedFd &listener, ibs_error &error)
{
    if (make_folder(fixed, place.folder, error) != IBS_OK)
        return IBS_FAILURE;
    place.socket = place.folder + "/agent.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The ending NUL must fit too, hence >=: with Linux's 108 bytes, a name of 107 is the longest
    // taken. The copy below relies on this check.
    if (place.socket.size() >= sizeof address.sun_path)
        return refuse(error, IBS_FAILURE,
                      "the agent's socket name " + place.socket + " is too long");
    std::memcpy(address.sun_path, place.socket.c_str(), place.socket.size() + 1);
    listener.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return system_failure(error, "cannot make the agent's socket");
    // bind refuses a name that already exists, even when nobody listens on it. A folder fresh from
    // mkdtemp is empty and needs no unlink.
    if (fixed)
        (void)::unlink(place.socket.c_str());  // a stale socket of an agent gone
    // The socket file takes its mode from the umask at bind: 0777 without 0177 leaves 0600. The
    // umask belongs to the whole process, so it is put back at once, whether bind worked or not.
    const mode_t previous = ::umask(0177);
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(listener.get(), 16) != 0)
        return system_failure(error, "cannot listen on the agent's socket");
    return IBS_OK;
}

// The socket goes first, because rmdir removes only an empty folder. Failures are ignored, and an
// empty name is skipped, so a place filled in part can be given.
void agent_unplace(const AgentPlace &place)
{
    if (!place.socket.empty())
        (void)::unlink(place.socket.c_str());
    if (!place.folder.empty())
        (void)::rmdir(place.folder.c_str());
}

// Returns in both processes: child is the new process's id in the parent and 0 in the agent, and
// the caller must branch on it. A failure after the fork is returned in the agent, not in the
// parent.
ibs_status agent_detach(long &child, ibs_error &error)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return system_failure(error, "cannot start the agent");
    child = pid;
    if (pid > 0)
        return IBS_OK;
    (void)::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        return system_failure(error, "cannot open /dev/null");
    for (int fd = 0; fd <= 2; ++fd)
        (void)::dup2(null, fd);
    // When a standard descriptor was closed at the start, open may itself have returned 0, 1 or 2;
    // closing it then would undo the redirection.
    if (null > 2)
        (void)::close(null);
    return IBS_OK;
}

long agent_process()
{
    return static_cast<long>(::getpid());
}

// Belongs in the process that will serve, after agent_detach, since fork copies only the calling
// thread. It should also precede other threads: a thread inherits the mask of its creator, and one
// that left these signals unblocked could be ended by them. With SIGPIPE ignored, writing to a
// client that has gone returns an error instead of ending the agent.
ibs_status agent_signals(ScopedFd &signals, ibs_error &error)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return refuse(error, IBS_FAILURE, "cannot block the agent's signals");
    (void)std::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::pipe(ends) != 0)
        return system_failure(error, "cannot make the agent's signal pipe");
    signals.reset(ends[0]);
    (void)::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    (void)::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    // The thread and the pipe's writing end last as long as the agent.
    try {
        std::thread(wait_for_signals, ends[1]).detach();
    } catch (const std::system_error &) {
        return refuse(error, IBS_FAILURE, "cannot start the agent's signal thread");
    }
    return IBS_OK;
}

// A timeout and an interrupted poll both return IBS_OK with no event set, so the caller must be
// ready to find nothing to do.
ibs_status agent_wait(int listener, int signals, const std::vector<int> &clients, int timeout_ms,
                      AgentEvents &events, ibs_error &error)
{
    // The signal pipe and the listener take places 0 and 1, so client k is at k + 2: the third
    // client, k = 2, is watched[4].
    std::vector<pollfd> watched{{signals, POLLIN, 0}, {listener, POLLIN, 0}};
    for (const int client : clients)
        watched.push_back({client, POLLIN, 0});
    events = AgentEvents{};
    events.ready.assign(clients.size(), false);
    const int ready = ::poll(watched.data(), static_cast<nfds_t>(watched.size()), timeout_ms);
    if (ready < 0 && errno != EINTR)
        return system_failure(error, "cannot wait for the agent's clients");
    if (ready <= 0)
        return IBS_OK;
    events.signal = (watched[0].revents & POLLIN) != 0;
    events.connection = watched[1].revents != 0;
    // A hang-up or an error is something to read too: the read tells it.
    for (std::size_t k = 0; k < clients.size(); ++k)
        events.ready[k] = watched[k + 2].revents != 0;
    return IBS_OK;
}

// A peer of another user, or one whose uid cannot be told, is not a failure: the connection is
// returned open with own_user false, and the caller must test that before serving it.
ibs_status agent_accept(int listener, ScopedFd &connection, bool &own_user, ibs_error &error)
{
    connection.reset(::accept(listener, nullptr, nullptr));
    if (!connection.valid())
        return system_failure(error, "cannot take a client of the agent");
    (void)::fcntl(connection.get(), F_SETFD, FD_CLOEXEC);
    uid_t uid = 0;
    own_user = peer_uid(connection.get(), uid) && uid == ::geteuid();
    return IBS_OK;
}

// Returns IBS_OK with got below count when the peer closes or falls silent, so callers must
// compare the two. The timeout starts again for each piece: with 1000 ms, a peer that sends a byte
// every 900 ms is never cut off.
ibs_status agent_read(int fd, unsigned char *bytes, std::size_t count, int timeout_ms,
                      std::size_t &got, ibs_error &error)
{
    got = 0;
    while (got < count) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return system_failure(error, "cannot wait for the agent's socket");
        if (ready == 0)
            return IBS_OK;
        const ssize_t some = read_some(fd, bytes + got, count - got);
        if (some < 0)
            return system_failure(error, "cannot read from the agent's socket");
        if (some == 0)
            return IBS_OK;
        got += static_cast<std::size_t>(some);
    }
    return IBS_OK;
}

// Takes what is there without waiting, for a client that agent_wait marked ready. IBS_OK with got
// 0 and ended false means nothing has come yet; ended true means the peer closed.
ibs_status agent_read_ready(int fd, unsigned char *bytes, std::size_t count, std::size_t &got,
                            bool &ended, ibs_error &error)
{
    got = 0;
    ended = false;
    for (;;) {
        const ssize_t some = ::recv(fd, bytes, count, MSG_DONTWAIT);
        if (some < 0 && errno == EINTR)
            continue;
        if (some < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return IBS_OK;
        if (some < 0)
            return system_failure(error, "cannot read from the agent's socket");
        got = static_cast<std::size_t>(some);
        // A read of 0 bytes means the end only if some were asked for.
        ended = some == 0 && count > 0;
        return IBS_OK;
    }
}

// IBS_OK has two meanings, which absent tells apart: connected to an agent of this user, or no
// agent there and connection not valid.
ibs_status agent_connect(const std::string &socket, ScopedFd &connection, bool &absent,
                         ibs_error &error)
{
    absent = false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A name that no socket could have is treated as no agent, not as an error.
    if (socket.empty() || socket.size() >= sizeof address.sun_path) {
        absent = true;
        return IBS_OK;
    }
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.valid())
        return system_failure(error, "cannot make a socket for the agent");
    if (::connect(connection.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address)
        == 0) {
        // ibs add sends a key in the clear: only to an agent that runs as this user.
        uid_t uid = 0;
        if (peer_uid(connection.get(), uid) && uid == ::geteuid())
            return IBS_OK;
        connection.reset();
        return refuse(error, IBS_FAILURE, "the agent at " + socket + " is not this user's");
    }
    // No such name, a socket file nobody listens on, or a path through something that is not a
    // folder: each means no agent. Other errors, such as a refused permission, are reported.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) {
        connection.reset();
        absent = true;
        return IBS_OK;
    }
    return system_failure(error, "cannot reach the agent");
}

ibs_status lock_memory(std::size_t size, LockedMemory &memory, ibs_error &error)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with pages of 4096 bytes, a size of 5000 gives 9095 / 4096 = 2
    // pages, 8192 bytes. A size of 0 gives 0, which mmap refuses.
    const std::size_t mapped = (size + page - 1) / page * page;
    void *pages =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return system_failure(error, "cannot hold the key");
    if (::mlock(pages, mapped) != 0) {
        // Kept before munmap, which may change errno.
        const int why = errno;
        (void)::munmap(pages, mapped);
        return refuse(error, IBS_FAILURE, system_reason("cannot lock the key's memory", why));
    }
    memory.data = static_cast<unsigned char *>(pages);
    memory.size = size;
    memory.mapped = mapped;
    return IBS_OK;
}

void unlock_memory(LockedMemory &memory)
{
    if (memory.data == nullptr)
        return;
    // Wiped while still locked, since once unlocked the pages could be swapped out with the key in
    // them. OPENSSL_cleanse is not optimised away as a memset before munmap might be.
    OPENSSL_cleanse(memory.data, memory.mapped);
    (void)::munlock(memory.data, memory.mapped);
    (void)::munmap(memory.data, memory.mapped);
    // Clears the pointer, so a second call returns at the test above instead of unmapping twice.
    memory = LockedMemory{};
}
