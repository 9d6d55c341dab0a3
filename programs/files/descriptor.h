#ifndef IBS_FILES_DESCRIPTOR_H
#define IBS_FILES_DESCRIPTOR_H

// What the files library's parts share: an owner that closes a file descriptor, reads and
// writes that go on through signals and short counts, and reasons built from errno. Both
// systems give these descriptor calls: POSIX's own, and on Windows those of mingw-w64's C
// runtime, which ibs uses for standard input and output and for the files it reads.

#include "programs/files/scoped.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

struct DescriptorTraits {
    using Value = int;
    static constexpr int invalid() { return -1; }
    // On Linux the descriptor is gone even when close fails with EINTR: it is never closed
    // again.
    static bool close(int fd);
};
using ScopedFd = Scoped<DescriptorTraits>;

// read, again while a signal interrupts it: the count read, 0 at the end, -1 with errno set.
ssize_t read_some(int fd, unsigned char *bytes, std::size_t count);

// Writes every byte, through short writes and signals; false with errno set.
bool write_all(int fd, const unsigned char *bytes, std::size_t count);

// "WHAT: " and the system's text for error.
std::string system_reason(const char *what, int error);

#endif
