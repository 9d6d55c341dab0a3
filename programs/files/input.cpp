/*
 * Turns a name or an open descriptor into a small file's content or a SHA-512 digest, and tells
 * whether names reach one and the same file. The readers that take a name go through open_input,
 * then hand the descriptor to their counterpart that takes one, so both forms share a read loop
 * and its errors. To guard outputs, identify_inputs records the inputs' keys first, and is_input
 * then checks a name against that record.
 */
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
ibs_status open_input(const std::string &name, FileKinds kinds, ScopedFd &owner, int &fd,
                      ibs_error &error)
{
    if (name == "-") {
        fd = STDIN_FILENO;
        return IBS_OK;
    }
    const ibs_status status = open_to_read(name, kinds, owner, error);
    // Set whatever the status, so callers test the status before they use fd. It only borrows the
    // descriptor, which is why owner lives in the caller until the read is over.
    fd = owner.get();
    return status;
}

}  // namespace

ibs_status read_small_file(const std::string &name, Bytes &content, ibs_error &error,
                           FileKinds kinds)
{
    ScopedFd owner;
    int fd = -1;
    const ibs_status opened = open_input(name, kinds, owner, fd, error);
    if (opened != IBS_OK)
        return opened;
    return read_small_open(fd, content, error);
}

ibs_status read_small_open(int fd, Bytes &content, ibs_error &error)
{
    // One byte more than allowed tells a file at the limit from a longer one, whatever the
    // file is (a pipe has no size to ask for). Sized once, so the content is never copied.
    Bytes buffer(IBS_MAX_FILE_BYTES + 1);
    std::size_t filled = 0;
    // A read may give less than was asked for, so this goes on to the end of the file or a full
    // buffer. With 65536 bytes filled, one slot is left: a read of 0 there accepts the file, while
    // one more byte makes 65537, refused below.
    while (filled < buffer.size()) {
        const ssize_t got = read_some(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0)
            return refuse(error, IBS_FAILURE, system_reason("cannot read", errno));
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > IBS_MAX_FILE_BYTES)
        return refuse(error, IBS_MALFORMED, "larger than 64 KiB");
    buffer.resize(filled);
    // content is first touched here, so a refusal above leaves the caller's bytes as they were.
    content.swap(buffer);
    return IBS_OK;
}

ibs_status hash_file(const std::string &name, FileDigest &digest, ibs_error &error,
                     std::atomic<std::uint64_t> *bytes)
{
    ScopedFd owner;
    int fd = -1;
    const ibs_status opened = open_input(name, FileKinds::regular, owner, fd, error);
    if (opened != IBS_OK)
        return opened;
    return hash_open(fd, digest, error, bytes);
}

ibs_status hash_open(int fd, FileDigest &digest, ibs_error &error,
                     std::atomic<std::uint64_t> *bytes)
{
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1)
        return refuse(error, IBS_FAILURE, "cannot hash (out of memory?)");
    std::vector<unsigned char> block(hash_block_bytes);
    for (;;) {
        const ssize_t got = read_some(fd, block.data(), block.size());
        if (got < 0)
            return refuse(error, IBS_FAILURE, system_reason("cannot read", errno));
        // An empty file stops here at once and gets the digest of no bytes.
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1)
            return refuse(error, IBS_FAILURE, "cannot hash");
        // A count alone, which orders nothing else that the threads share.
        if (bytes != nullptr)
            bytes->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return refuse(error, IBS_FAILURE, "cannot hash");
    return IBS_OK;
}

bool same_file(const std::string &a, const std::string &b)
{
    FileKey first;
    FileKey second;
    // Both lookups must succeed before the keys are compared: two missing names would otherwise
    // match as {0, 0}.
    return file_key(a, first) && file_key(b, second) && first == second;
}

InputFiles identify_inputs(const std::vector<std::string> &names)
{
    InputFiles inputs;
    for (const std::string &name : names) {
        FileKey key;
        if (name == "-") {
            if (standard_input_key(key))
                inputs.existing.push_back(key);
            // Without a key, "-" is dropped; kept in missing, it would later be looked up as a
            // file of that name.
            continue;
        }
        if (file_key(name, key))
            inputs.existing.push_back(key);
        else
            inputs.missing.push_back(name);
    }
    // The binary search in is_input relies on this order.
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
    // An input missing at first may have been made since, so those names are looked up again.
    return std::any_of(inputs.missing.begin(), inputs.missing.end(),
                       [&name](const std::string &input) { return same_file(name, input); });
}
