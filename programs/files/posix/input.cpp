// The system's half of input.h on POSIX systems: files by their names as bytes, and by
// their device and inode.

#include "programs/files/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

ibs_status open_to_read(const std::string &name, FileKinds kinds, ScopedFd &file, ibs_error &error)
{
    // A pipe that an option names is waited on as before. A file that must be regular is
    // opened without blocking, which a regular file's reads do not heed.
    const int flags = kinds == FileKinds::regular ? O_NONBLOCK | O_NOCTTY : 0;
    file.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (!file.valid())
        return refuse(error, IBS_FAILURE, system_reason("cannot open", errno));
    if (kinds == FileKinds::any)
        return IBS_OK;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot open", errno));
    if (!S_ISREG(status.st_mode))
        return refuse(error, IBS_FAILURE, "is not a regular file");
    return IBS_OK;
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
