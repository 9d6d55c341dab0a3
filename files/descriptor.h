#ifndef IBS_FILES_DESCRIPTOR_H
#define IBS_FILES_DESCRIPTOR_H

// What the files library's three parts share: an owner that closes a file descriptor, reads
// and writes that go on through signals and short counts, and reasons built from errno.

#include <sys/types.h>

#include <cstddef>
#include <string>

// Closes its descriptor unless it was released; close's own result is checked by whoever
// needs it (see close_checked).
struct Descriptor {
    int fd = -1;

    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&) = delete;
    Descriptor &operator=(Descriptor &&) = delete;
    ~Descriptor();
};

// Closes the descriptor and reports whether that worked (a written file's last error may
// only show here); the owner is empty afterwards either way.
bool close_checked(Descriptor &owner);

// read, again while a signal interrupts it: the count read, 0 at the end, -1 with errno set.
ssize_t read_some(int fd, unsigned char *bytes, std::size_t count);

// Writes every byte, through short writes and signals; false with errno set.
bool write_all(int fd, const unsigned char *bytes, std::size_t count);

// "WHAT: " and the system's text for error.
std::string system_reason(const char *what, int error);

#endif
