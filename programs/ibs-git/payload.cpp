// The payload that git signs: hashed as it streams, and its header read on the way for the
// line that names the signer.

#include "programs/ibs-git/git.h"

#include "core/owned.h"
#include "programs/files/descriptor.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t block_bytes = std::size_t{64} * 1024;

// No signer's line is longer: an identity holds at most 1024 bytes, and git's name before
// it is a person's name.
constexpr std::size_t longest_line = std::size_t{16} * 1024;

// The header as it streams past: the line being read (its first longest_line bytes), and
// what its lines said.
struct Header {
    bool ended = false;
    std::string line;
    bool line_too_long = false;
    std::string problem;
};

// A signer's line: "committer NAME <EMAIL> TIME ZONE" in a commit, "tagger ..." in a tag.
// Lines of an embedded tag (mergetag) begin with a space, and are not the payload's.
void take_line(Header &header, Payload &payload)
{
    for (const char *role : {"committer", "tagger"}) {
        const std::string prefix = std::string(role) + " ";
        if (header.line.rfind(prefix, 0) != 0)
            continue;
        if (!payload.role.empty()) {
            header.problem =
                "the payload names its signer twice (" + payload.role + " and " + role + ")";
            return;
        }
        payload.role = role;
        const std::size_t open = header.line.find('<');
        const std::size_t close =
            open == std::string::npos ? std::string::npos : header.line.find('>', open);
        if (header.line_too_long)
            header.problem = "the payload's " + payload.role + " line is too long";
        else if (close == std::string::npos)
            header.problem = "the payload's " + payload.role + " line has no <EMAIL>";
        else
            payload.email = header.line.substr(open + 1, close - open - 1);
        return;
    }
}

void end_line(Header &header, Payload &payload)
{
    if (header.line.empty() && !header.line_too_long)
        header.ended = true;
    else
        take_line(header, payload);
    header.line.clear();
    header.line_too_long = false;
}

// The header's part of a block read.
void scan(Header &header, Payload &payload, const unsigned char *bytes, std::size_t count)
{
    std::size_t at = 0;
    while (!header.ended && header.problem.empty() && at < count) {
        const void *found = std::memchr(bytes + at, '\n', count - at);
        const std::size_t stop =
            found == nullptr
                ? count
                : static_cast<std::size_t>(static_cast<const unsigned char *>(found) - bytes);
        const std::size_t room = longest_line - std::min(longest_line, header.line.size());
        header.line.append(reinterpret_cast<const char *>(bytes + at), std::min(stop - at, room));
        header.line_too_long = header.line_too_long || stop - at > room;
        if (found == nullptr)
            return;
        end_line(header, payload);
        at = stop + 1;
    }
}

}  // namespace

ibs_status read_payload(int fd, Payload &payload, ibs_error &error)
{
    payload = Payload{};
    const MdCtxPtr context(EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1)
        return refuse(error, IBS_FAILURE, "cannot hash the payload (out of memory?)");
    Header header;
    std::vector<unsigned char> block(block_bytes);
    for (;;) {
        const ssize_t got = read_some(fd, block.data(), block.size());
        if (got < 0)
            return refuse(error, IBS_FAILURE,
                          system_reason("cannot read the payload on standard input", errno));
        if (got == 0)
            break;
        const auto count = static_cast<std::size_t>(got);
        scan(header, payload, block.data(), count);
        if (EVP_DigestUpdate(context.get(), block.data(), count) != 1)
            return refuse(error, IBS_FAILURE, "cannot hash the payload");
    }
    // A header that the payload's end cuts off still has its last line.
    if (!header.ended && header.problem.empty() && (!header.line.empty() || header.line_too_long))
        end_line(header, payload);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), payload.m.data(), &length) != 1
        || length != payload.m.size())
        return refuse(error, IBS_FAILURE, "cannot hash the payload");
    if (!header.problem.empty())
        return refuse(error, IBS_MALFORMED, header.problem);
    return IBS_OK;
}
