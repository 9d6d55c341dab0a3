/*
 * Reads and writes here go on when a signal interrupts them, so callers meet errno only for real
 * failures.
 */
#include "programs/files/descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool DescriptorTraits::close(int fd)
{
    return ::close(fd) == 0;
}

ssize_t read_some(int fd, unsigned char *bytes, std::size_t count)
{
    for (;;) {
        // A short count is returned as it is, so callers loop until 0.
        const ssize_t got = ::read(fd, bytes, count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool write_all(int fd, const unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t put = ::write(fd, bytes, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write that takes nothing would only repeat itself.
            if (put == 0)
                errno = EIO;
            return false;
        }
        // If write takes 4 of 10 bytes, the next turn starts at the fifth with 6 left.
        bytes += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string system_reason(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}
