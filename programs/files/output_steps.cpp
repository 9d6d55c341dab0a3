/*
 * Makes and recognises temporary names, and writes content to standard output. temporary_name and
 * is_temporary_name share the count of random letters and must keep to one shape.
 */
#include "programs/files/output_steps.h"

#include "programs/files/descriptor.h"

#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

namespace {

constexpr std::size_t temporary_letters = 6;

}  // namespace

ibs_status temporary_name(const std::string &base, std::string &name, ibs_error &error)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, temporary_letters> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        return refuse(error, IBS_FAILURE,
                      "cannot create a temporary file beside it: no random bytes");
    name = "." + base + ".";
    // The remainder by 62 leaves out the array's closing zero: bytes 0 and 62 both give A.
    for (const unsigned char byte : random)
        name += letters[byte % (sizeof letters - 1)];
    return IBS_OK;
}

bool is_temporary_name(const std::string &base)
{
    // The shortest match has 9 characters, such as .a.Xy12Zb: two dots, one character of base and
    // six letters or digits. The size is tested first, so the index and the iterator below stay
    // inside the string.
    if (base.size() < temporary_letters + 3 || base[0] != '.'
        || base[base.size() - temporary_letters - 1] != '.')
        return false;
    return std::all_of(base.end() - temporary_letters, base.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

ibs_status put_standard_output(const Bytes &content, ibs_error &error)
{
    // Standard output is binary on Windows (main sets it), so the bytes pass as they are.
    if (std::fflush(stdout) != 0 || !write_all(STDOUT_FILENO, content.data(), content.size()))
        return refuse(error, IBS_FAILURE, system_reason("cannot write to standard output", errno));
    return IBS_OK;
}
