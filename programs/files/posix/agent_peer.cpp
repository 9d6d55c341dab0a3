// The agent's peer's uid on POSIX systems other than Linux: getpeereid.

#include <sys/types.h>
#include <unistd.h>

bool peer_uid(int fd, uid_t &uid);

bool peer_uid(int fd, uid_t &uid)
{
    gid_t group = 0;
    return ::getpeereid(fd, &uid, &group) == 0;
}
