// The system's half of input.h on POSIX systems: files by their names as bytes, and by
// their device and inode.

#include "programs/files/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ScopedFd open_to_read(const std::string &name)
{
    return ScopedFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
}

bool file_key(const std::string &name, FileKey &key)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0)
        return false;
    key = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

bool standard_input_key(FileKey &key)
{
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    key = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

bool file_exists(const std::string &name)
{
    struct stat status {};
    return ::lstat(name.c_str(), &status) == 0;
}
