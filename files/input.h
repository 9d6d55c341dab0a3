#ifndef IBS_FILES_INPUT_H
#define IBS_FILES_INPUT_H

// Reading the files that ibs is given. A name of "-" is standard input, read in binary.
// Each function returns true, or sets why to a one-line reason (without the file's name,
// which the caller prints) and returns false.

#include "profile/bytes.h"
#include "profile/profile.h"

#include <string>

// The whole file, which may hold no more than 64 KiB (max_file_bytes).
bool read_small_file(const std::string &name, Bytes &content, std::string &why);

// M = SHA-512 of the file's bytes, read as a stream in fixed blocks: memory does not grow
// with the file.
bool hash_file(const std::string &name, FileDigest &digest, std::string &why);

// True when the two names are the same existing file (same device and inode). Names that
// do not exist are never the same file as anything.
bool same_file(const std::string &a, const std::string &b);

// True when name exists (as anything, a dangling link included).
bool file_exists(const std::string &name);

#endif
