#ifndef IBS_FILES_INPUT_H
#define IBS_FILES_INPUT_H

// Reading the files that ibs is given. A name of "-" is standard input, read in binary.
// Each reader returns IBS_OK, or another status with a one-line reason in error (without the
// file's name, which the caller prints). The calls that open, identify and look for a named
// file are each system's own (files/posix/input.cpp, files/windows/input.cpp).

#include "core/bytes.h"
#include "programs/files/descriptor.h"
#include "programs/files/error.h"

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Which files a name may be. A file that an option names (--key, --passphrase-file) may be
// a pipe (<(...)); an INPUT, a .sig that an INPUT's name implies or a file that ibs-git's
// configuration names must be a regular file, opened without blocking, so that a FIFO
// planted where one was expected is refused rather than waited on.
enum class FileKinds { any, regular };

// The whole file, which may hold no more than 64 KiB (IBS_MAX_FILE_BYTES). IBS_FAILURE when it
// cannot be opened or read, or is not of kinds; IBS_MALFORMED when it is larger, which no
// file of ibs's is.
ibs_status read_small_file(const std::string &name, Bytes &content, ibs_error &error,
                           FileKinds kinds = FileKinds::any);

// The same of a file already open (one that a walk opened, say), read from where it is.
ibs_status read_small_open(int fd, Bytes &content, ibs_error &error);

// M, the SHA-512 of a file, as ibs.h's digest calls take it.
using FileDigest = std::array<unsigned char, IBS_DIGEST_BYTES>;

// M = SHA-512 of the file's bytes, read as a stream in fixed blocks: memory does not grow
// with the file; where bytes is not null, each block hashed is added to it as it goes, so
// that another thread can show a large file's progress. IBS_FAILURE when it cannot be opened
// or read, or libcrypto cannot hash. A named file must be a regular file; "-", standard
// input, may be anything.
ibs_status hash_file(const std::string &name, FileDigest &digest, ibs_error &error,
                     std::atomic<std::uint64_t> *bytes = nullptr);

// The same of a file already open, read from where it is.
ibs_status hash_open(int fd, FileDigest &digest, ibs_error &error,
                     std::atomic<std::uint64_t> *bytes = nullptr);

// True when the two names are the same existing file (same device and inode). Names that
// do not exist are never the same file as anything.
bool same_file(const std::string &a, const std::string &b);

// A file as the system knows it, through whatever name or link it is reached: its device
// (or volume) and its number there.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

// The files that a command reads, each as its device and inode taken once, so that every
// output is checked against all of them with one stat of its own: a call that signs many
// files would otherwise stat every input again for each output. A name that does not exist
// yet is kept to be looked at again, since the command may make it. "-" is standard input,
// whichever option reads it: when it is a regular file (sign - < old.sig), that file is an
// input like any other.

struct InputFiles {
    std::vector<FileKey> existing;  // sorted
    std::vector<std::string> missing;
};

InputFiles identify_inputs(const std::vector<std::string> &names);

// True when name is the same existing file as one of the inputs, as same_file tells.
bool is_input(const InputFiles &inputs, const std::string &name);

// The named file opened to be read in binary, never inherited by another process, and
// without blocking (a FIFO's open waits for no writer): IBS_FAILURE, with its reason, when
// it cannot be, or when kinds is regular and the system says it is not a regular file.
ibs_status open_to_read(const std::string &name, FileKinds kinds, ScopedFd &file, ibs_error &error);

// The existing file's key; false when name does not exist (or cannot be looked at).
bool file_key(const std::string &name, FileKey &key);

// Standard input's key when it is a regular file; false when it is anything else (a pipe, a
// terminal, a device) or cannot be looked at.
bool standard_input_key(FileKey &key);

// True when name exists (as anything, a dangling link included).
bool file_exists(const std::string &name);

#endif
