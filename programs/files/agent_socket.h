#ifndef IBS_FILES_AGENT_SOCKET_H
#define IBS_FILES_AGENT_SOCKET_H

// The system's part of ibs's agent, which holds decrypted user keys for its user and signs
// with them: its socket, its process, its signals and its locked memory. POSIX systems give
// it (posix/agent_socket.cpp, a Unix socket in a folder of mode 0700, each peer checked by
// its uid); on Windows (windows/agent_socket.cpp) there is no agent: the agent's calls
// refuse, and a client finds none, so that ibs signs there as it does with no agent.

#include "programs/files/descriptor.h"
#include "programs/files/error.h"

#include <cstddef>
#include <string>
#include <vector>

// Where the agent listens: the socket, in a folder of its own that it made.
struct AgentPlace {
    std::string folder;
    std::string socket;
};

// Makes the agent's folder, mode 0700, and listens on a socket in it, made with mode 0600.
// fixed: the folder XDG_RUNTIME_DIR/ibs-agent (a user unit's, which shells can name), made or
// taken when it is the user's own and of mode 0700, a stale socket in it replaced; otherwise
// a new folder ibs-agent.XXXXXX under XDG_RUNTIME_DIR where set, else under /tmp.
ibs_status agent_listen(bool fixed, AgentPlace &place, ScopedFd &listener, ibs_error &error);

// Removes the socket and its folder.
void agent_unplace(const AgentPlace &place);

// Forks the agent off: in the parent child is its process id; in the agent, 0, in a
// session of its own with its standard descriptors on /dev/null.
ibs_status agent_detach(long &child, ibs_error &error);

// The calling process's id, which a foreground agent prints.
long agent_process();

// Blocks SIGTERM, SIGINT and SIGHUP, and from then on writes a byte to the descriptor
// returned in signals for each that arrives, which the agent waits on beside its socket (no
// work in a handler); SIGPIPE is ignored, so that a client gone is a failed write.
ibs_status agent_signals(ScopedFd &signals, ibs_error &error);

// What agent_wait saw: a signal, a connection to accept on the listener, and for each of
// the clients' connections whether it has bytes, or its end, to read.
struct AgentEvents {
    bool signal = false;
    bool connection = false;
    std::vector<bool> ready;
};

// Waits up to timeout_ms (-1: with no end) for a signal, a connection on listener, or
// something to read on any of clients, the connections whose requests are still coming.
ibs_status agent_wait(int listener, int signals, const std::vector<int> &clients, int timeout_ms,
                      AgentEvents &events, ibs_error &error);

// Accepts a connection; own_user tells whether its peer's uid is the agent's.
ibs_status agent_accept(int listener, ScopedFd &connection, bool &own_user, ibs_error &error);

// Reads up to count bytes, waiting at most timeout_ms for each; got is how many came before
// the end, the time or count.
ibs_status agent_read(int fd, unsigned char *bytes, std::size_t count, int timeout_ms,
                      std::size_t &got, ibs_error &error);

// Reads up to count bytes of what has come on a client's connection, never waiting for
// more: got is how many; ended when the client has closed its side, so that nothing more
// will come. IBS_FAILURE when the read fails.
ibs_status agent_read_ready(int fd, unsigned char *bytes, std::size_t count, std::size_t &got,
                            bool &ended, ibs_error &error);

// A client's connection to the agent at socket, refused unless the agent runs as this user.
// absent when there is none to talk to (no such socket, or none listening, or no agent on
// this system): then the client does as it does with no agent.
ibs_status agent_connect(const std::string &socket, ScopedFd &connection, bool &absent,
                         ibs_error &error);

// Memory for a key that the agent holds: locked out of swap, cleared and given back by
// unlock_memory. IBS_FAILURE when the system refuses to lock it.
struct LockedMemory {
    unsigned char *data = nullptr;
    std::size_t size = 0;    // asked
    std::size_t mapped = 0;  // whole pages
};
ibs_status lock_memory(std::size_t size, LockedMemory &memory, ibs_error &error);
void unlock_memory(LockedMemory &memory);

#endif
