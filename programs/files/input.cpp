#include "programs/files/input.h"

#include "core/owned.h"
#include "programs/files/descriptor.h"

#include <unistd.h>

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
    owner = open_to_read(name);
    if (!owner.valid()) {
        why = system_reason("cannot open", errno);
        return false;
    }
    fd = owner.get();
    return true;
}

}  // namespace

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
    if (filled > max_file_bytes) {
        why = "larger than 64 KiB";
        return false;
    }
    buffer.resize(filled);
    content.swap(buffer);
    return true;
}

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
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        why = "cannot hash";
        return false;
    }
    return true;
}

bool same_file(const std::string &a, const std::string &b)
{
    FileKey first;
    FileKey second;
    return file_key(a, first) && file_key(b, second) && first == second;
}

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
    std::sort(inputs.existing.begin(), inputs.existing.end());
    return inputs;
}

bool is_input(const InputFiles &inputs, const std::string &name)
{
    FileKey key;
    if (!file_key(name, key))
        return false;
    if (std::binary_search(inputs.existing.begin(), inputs.existing.end(), key))
        return true;
    return std::any_of(inputs.missing.begin(), inputs.missing.end(),
                       [&name](const std::string &input) { return same_file(name, input); });
}
