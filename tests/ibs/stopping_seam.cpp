// Preloaded into ibs by the process tests (LD_PRELOAD): the program stops before each call
// that changes the file system, and halfway through each write to a file that it created,
// so that a test can look at the folder at that point and kill the program there.
//
// IBS_STOPS=R,W names two descriptors that the program inherited: at each stop the seam
// writes the step's name and a line feed to W and waits for one byte on R. Once R is at its
// end, or W is gone, the program runs on without stopping. With IBS_STOPS_NO_RENAME2 set,
// renameat2 fails with EINVAL, as on a file system that has no RENAME_NOREPLACE.

// The calls are defined here without the C library's declarations of them, which name their
// parameters otherwise.
#include <dlfcn.h>
#include <linux/fcntl.h>  // O_CREAT alone
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// The seam's own state, for the one thread of the one program it is loaded into.
struct Seam {
    bool configured = false;
    int go = -1;      // R
    int report = -1;  // W
    bool no_rename2 = false;
    std::array<int, 8> created{};  // the descriptors of files opened with O_CREAT, or -1
};
Seam seam;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// The same function further down the search order: the C library's (or a sanitizer's).
template <class Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

ssize_t real_write(int fd, const void *bytes, std::size_t count)
{
    static const auto function = next<ssize_t (*)(int, const void *, std::size_t)>("write");
    return function(fd, bytes, count);
}

void configure()
{
    if (seam.configured)
        return;
    seam.configured = true;
    seam.created.fill(-1);
    seam.no_rename2 = std::getenv("IBS_STOPS_NO_RENAME2") != nullptr;
    const char *fds = std::getenv("IBS_STOPS");
    if (fds == nullptr)
        return;
    char *end = nullptr;
    const long go = std::strtol(fds, &end, 10);
    if (*end != ',')
        return;
    seam.go = static_cast<int>(go);
    seam.report = static_cast<int>(std::strtol(end + 1, nullptr, 10));
}

void stop(const char *step)
{
    configure();
    if (seam.report < 0)
        return;
    static const auto read = next<ssize_t (*)(int, void *, std::size_t)>("read");
    std::array<char, 64> line{};
    const std::size_t length = std::min(std::strlen(step), line.size() - 1);
    std::copy_n(step, length, line.begin());
    line[length] = '\n';
    char byte = 0;
    const int saved = errno;
    if (real_write(seam.report, line.data(), length + 1) != static_cast<ssize_t>(length + 1)
        || read(seam.go, &byte, 1) != 1)
        seam.report = -1;
    errno = saved;
}

bool created(int fd)
{
    configure();
    return fd >= 0 && std::find(seam.created.begin(), seam.created.end(), fd) != seam.created.end();
}

void remember(int fd, bool keep)
{
    for (int &each : seam.created) {
        if (keep ? each < 0 : each == fd) {
            each = keep ? fd : -1;
            return;
        }
    }
}

int open_at(const char *name, int folder, const char *path, int flags, mode_t mode)
{
    const auto function = next<int (*)(int, const char *, int, ...)>(name);
    if ((flags & O_CREAT) == 0)
        return function(folder, path, flags);
    stop("create");
    const int fd = function(folder, path, flags, mode);
    if (fd >= 0)
        remember(fd, true);
    return fd;
}

}  // namespace

extern "C" {

// NOLINTBEGIN(cert-dcl50-cpp): the C library's own variadic declarations
int openat(int folder, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    va_end(rest);
    return open_at("openat", folder, path, flags, mode);
}

int openat64(int folder, const char *path, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(rest, int)) : 0;
    va_end(rest);
    return open_at("openat64", folder, path, flags, mode);
}
// NOLINTEND(cert-dcl50-cpp)

ssize_t write(int fd, const void *bytes, std::size_t count)
{
    if (!created(fd))
        return real_write(fd, bytes, count);
    stop("write");
    const std::size_t half = count / 2;
    if (half == 0)
        return real_write(fd, bytes, count);
    const ssize_t first = real_write(fd, bytes, half);
    if (first != static_cast<ssize_t>(half))
        return first;
    stop("halfway");
    const ssize_t rest = real_write(fd, static_cast<const char *>(bytes) + half, count - half);
    return rest < 0 ? first : first + rest;
}

int fsync(int fd)
{
    static const auto function = next<int (*)(int)>("fsync");
    stop("fsync");
    return function(fd);
}

int close(int fd)
{
    static const auto function = next<int (*)(int)>("close");
    if (created(fd)) {
        stop("close");
        remember(fd, false);
    }
    return function(fd);
}

int renameat(int from_folder, const char *from, int to_folder, const char *to)
{
    static const auto function = next<int (*)(int, const char *, int, const char *)>("renameat");
    stop("renameat");
    return function(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char *from, int to_folder, const char *to, unsigned flags)
{
    static const auto function =
        next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    configure();
    if (seam.no_rename2) {
        errno = EINVAL;
        return -1;
    }
    stop("renameat2");
    return function(from_folder, from, to_folder, to, flags);
}

int linkat(int from_folder, const char *from, int to_folder, const char *to, int flags)
{
    static const auto function = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    stop("linkat");
    return function(from_folder, from, to_folder, to, flags);
}

int unlinkat(int folder, const char *path, int flags)
{
    static const auto function = next<int (*)(int, const char *, int)>("unlinkat");
    stop("unlinkat");
    return function(folder, path, flags);
}
}
