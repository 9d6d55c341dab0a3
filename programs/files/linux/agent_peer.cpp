// The agent's peer's uid on Linux: SO_PEERCRED, as the kernel noted it at connect.

#include <sys/socket.h>
#include <sys/types.h>

bool peer_uid(int fd, uid_t &uid);

bool peer_uid(int fd, uid_t &uid)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials)
        return false;
    uid = credentials.uid;
    return true;
}
