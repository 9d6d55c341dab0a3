/*
 * Reads input files whole or as a hash, and tells whether two names lead to one file. Both readers
 * get a descriptor from open_input and call read_some until it returns 0. The identity half
 * reduces a name to a FileKey, by volume and file index on Windows and by device and inode
 * elsewhere. identify_inputs records the keys of the inputs, and is_input later checks another
 * name against that record.
 */
#include "files/input.h"

#include "core/owned.h"
#include "files/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include "files/windows/handle.h"
#include "files/windows/text.h"

#include <io.h>
#include <windows.h>
#endif

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr std::size_t hash_block_bytes = std::size_t{64} * 1024;

// Standard input is not ours to close, so "-" gets an owner that holds nothing.
bool open_input(const std::string &name, ScopedFd &owner, int &fd, std::string &why)
{
    if (name == "-") {
        fd = STDIN_FILENO;
        return true;
    }
#ifdef _WIN32
    // The name as Unicode, whatever the code page; never inherited by another process.
    owner.reset(::_wopen(wide_text(name).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
#else
    // O_CLOEXEC keeps the descriptor from passing to a program that this process may start.
    owner.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
#endif
    if (!owner.valid()) {
        why = system_reason("cannot open", errno);
        return false;
    }
    fd = owner.get();
    return true;
}

}  // namespace

// content is replaced only on success; after a failure it still holds what the caller had in it.
bool read_small_file(const std::string &name, Bytes &content, std::string &why)
{
    ScopedFd owner;
    int fd = -1;
    if (!open_input(name, owner, fd, why))
        return false;
    // One byte more than allowed tells a file at the limit from a longer one, whatever the
    // file is (a pipe has no size to ask for). Sized once, so the content is never copied.
    Bytes buffer(max_file_bytes + 1);
    std::size_t filled = 0;
    // A pipe or terminal may give fewer bytes than asked for, so a short count does not mean the
    // end; only 0 does.
    while (filled < buffer.size()) {
        const ssize_t got = read_some(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            why = system_reason("cannot read", errno);
            return false;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    // A file of 65536 bytes leaves the last byte of the buffer unused and passes; a longer one
    // fills all 65537 and is refused, its remainder unread.
    if (filled > max_file_bytes) {
        why = "larger than 64 KiB";
        return false;
    }
    buffer.resize(filled);
    content.swap(buffer);
    return true;
}

// An empty file is no error: the loop ends before any update and the digest is that of no bytes.
bool hash_file(const std::string &name, FileDigest &digest, std::string &why)
{
    ScopedFd owner;
    int fd = -1;
    if (!open_input(name, owner, fd, why))
        return false;
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) {
        why = "cannot hash (out of memory?)";
        return false;
    }
    std::vector<unsigned char> block(hash_block_bytes);
    for (;;) {
        // A file of 150000 bytes may come as 65536, 65536 and 18928; how the reads divide it does
        // not affect the digest.
        const ssize_t got = read_some(fd, block.data(), block.size());
        if (got < 0) {
            why = system_reason("cannot read", errno);
            return false;
        }
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1) {
            why = "cannot hash";
            return false;
        }
    }
    unsigned int length = 0;
    // SHA-512 gives 64 bytes, and requiring that length to equal digest's size means that success
    // leaves no part of digest unset.
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        why = "cannot hash";
        return false;
    }
    return true;
}

#ifdef _WIN32

namespace {

// The volume and the file's index on it, which together name one file, through whatever
// name or link it is reached.
bool file_identity(const std::string &name, BY_HANDLE_FILE_INFORMATION &information)
{
    // No access to the content is asked for, and FILE_FLAG_BACKUP_SEMANTICS opens a folder too.
    const ScopedHandle file(CreateFileW(
        wide_text(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), &information) != 0;
}

}  // namespace

bool same_file(const std::string &a, const std::string &b)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return file_identity(a, first) && file_identity(b, second)
           && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber
           && first.nFileIndexHigh == second.nFileIndexHigh
           && first.nFileIndexLow == second.nFileIndexLow;
}

bool file_exists(const std::string &name)
{
    // The attributes are those of the name itself, not of a link's target, so a dangling link
    // counts as existing.
    return GetFileAttributesW(wide_text(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

bool file_key(const std::string &name, FileKey &key)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file_identity(name, information))
        return false;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    key = {information.dwVolumeSerialNumber,
           (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow};
    return true;
}

}  // namespace

#else

bool same_file(const std::string &a, const std::string &b)
{
    struct stat first {};
    struct stat second {};
    // stat follows symbolic links, so a link and its target compare as the same file.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

namespace {

bool file_key(const std::string &name, FileKey &key)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0)
        return false;
    key = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

}  // namespace

bool file_exists(const std::string &name)
{
    struct stat status {};
    // lstat looks at the link itself, where stat would fail on one whose target is gone.
    return ::lstat(name.c_str(), &status) == 0;
}

#endif

// Names that yield no key are kept as names, because such a file may come into being before
// is_input is asked. Standard input has no name to compare and is left out.
InputFiles identify_inputs(const std::vector<std::string> &names)
{
    InputFiles inputs;
    for (const std::string &name : names) {
        FileKey key;
        if (name == "-")
            continue;
        if (file_key(name, key))
            inputs.existing.push_back(key);
        else
            inputs.missing.push_back(name);
    }
    // is_input searches this list by halves, which works only while it is sorted. A file named
    // twice leaves two equal keys, which does no harm.
    std::sort(inputs.existing.begin(), inputs.existing.end());
    return inputs;
}

// A name that cannot be looked up is no input, so an output yet to be created gives false.
bool is_input(const InputFiles &inputs, const std::string &name)
{
    FileKey key;
    if (!file_key(name, key))
        return false;
    if (std::binary_search(inputs.existing.begin(), inputs.existing.end(), key))
        return true;
    // These had no key at the start, so they are looked up again now; one that has since appeared,
    // perhaps as this very file, is still recognised.
    return std::any_of(inputs.missing.begin(), inputs.missing.end(),
                       [&name](const std::string &input) { return same_file(name, input); });
}
