// ibs's POSIX system calls that the tests can make fail, in the form of faultable_calls.h.
// open and openat, whose mode is a variadic argument that they take only with O_CREAT in
// flags, are FAULTABLE_OPEN(name, mode type, parameter list, argument list). A failed
// close still closes (FAULTABLE_SYSTEM_AFTER), as Linux's does: only its report is lost.
// The stop mode (step_before in fault_injection.cpp) stops before the calls here that
// change the file system, so each of those must be listed. dlsym is FAULTABLE_MODULE: a
// token's module found through it has its PKCS#11 calls faultable too
// (faultable_token_calls.h).

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

// clang-format off
FAULTABLE_SYSTEM(ssize_t, read, -1, (int fd, void *buf, std::size_t count), (fd, buf, count))
FAULTABLE_SYSTEM(ssize_t, write, -1, (int fd, const void *buf, std::size_t count), (fd, buf, count))
FAULTABLE_SYSTEM(int, fsync, -1, (int fd), (fd))
FAULTABLE_SYSTEM_AFTER(int, close, -1, (int fd), (fd))
FAULTABLE_SYSTEM(int, linkat, -1, (int olddirfd, const char *oldpath, int newdirfd, const char *newpath, int flags),
                 (olddirfd, oldpath, newdirfd, newpath, flags))
FAULTABLE_SYSTEM(int, renameat, -1, (int olddirfd, const char *oldpath, int newdirfd, const char *newpath),
                 (olddirfd, oldpath, newdirfd, newpath))
FAULTABLE_SYSTEM(int, renameat2, -1,
                 (int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags),
                 (olddirfd, oldpath, newdirfd, newpath, flags))
FAULTABLE_SYSTEM(int, unlinkat, -1, (int dirfd, const char *pathname, int flags), (dirfd, pathname, flags))
FAULTABLE_SYSTEM(int, tcgetattr, -1, (int fd, struct termios *settings), (fd, settings))
FAULTABLE_SYSTEM(int, tcsetattr, -1, (int fd, int actions, const struct termios *settings), (fd, actions, settings))
FAULTABLE_SYSTEM(DIR *, opendir, nullptr, (const char *name), (name))
FAULTABLE_SYSTEM(DIR *, fdopendir, nullptr, (int fd), (fd))
FAULTABLE_SYSTEM(int, fstat, -1, (int fd, struct stat *status), (fd, status))
FAULTABLE_SYSTEM(int, fstatat, -1, (int folder, const char *path, struct stat *status, int flags),
                 (folder, path, status, flags))
FAULTABLE_SYSTEM(int, fchmod, -1, (int fd, mode_t mode), (fd, mode))
// cppcheck-suppress readdirCalled ; the wrapper of the program's own call
FAULTABLE_SYSTEM(struct dirent *, readdir, nullptr, (DIR *folder), (folder))
FAULTABLE(int, pthread_create, EAGAIN,
          (pthread_t *thread, const pthread_attr_t *attributes, void *(*body)(void *), void *argument),
          (thread, attributes, body, argument))
// What keeps a secret out of core dumps (Linux's prctl, with the five arguments that the
// program passes it).
FAULTABLE_SYSTEM(int, prctl, -1,
                 (int option, unsigned long value, unsigned long third, unsigned long fourth, unsigned long fifth),
                 (option, value, third, fourth, fifth))
FAULTABLE_SYSTEM(int, setrlimit, -1, (int resource, const struct rlimit *limits), (resource, limits))
// ibs-git's, which runs git config: posix_spawn's calls report their error number.
FAULTABLE_SYSTEM(int, pipe2, -1, (int fds[2], int flags), (fds, flags))
FAULTABLE_SYSTEM(pid_t, waitpid, -1, (pid_t pid, int *status, int options), (pid, status, options))
FAULTABLE(int, posix_spawn_file_actions_init, ENOMEM, (posix_spawn_file_actions_t *actions), (actions))
FAULTABLE(int, posix_spawn_file_actions_addopen, ENOMEM,
          (posix_spawn_file_actions_t *actions, int fd, const char *path, int flags, mode_t mode),
          (actions, fd, path, flags, mode))
FAULTABLE(int, posix_spawn_file_actions_adddup2, ENOMEM,
          (posix_spawn_file_actions_t *actions, int fd, int new_fd), (actions, fd, new_fd))
FAULTABLE(int, posix_spawnp, EAGAIN,
          (pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
           const posix_spawnattr_t *attributes, char *const argv[], char *const envp[]),
          (pid, file, actions, attributes, argv, envp))
// The module of a token (ibs extract --pkcs11, the authority's pkcs11).
FAULTABLE(void *, dlopen, nullptr, (const char *file, int mode), (file, mode))
FAULTABLE_MODULE(void *, dlsym, nullptr, (void *library, const char *symbol_name), (library, symbol_name))
FAULTABLE_OPEN(open, mode_t, (const char *path, int flags, ...), (path, flags, mode))
FAULTABLE_OPEN(openat, mode_t, (int folder, const char *path, int flags, ...), (folder, path, flags, mode))
// clang-format on
