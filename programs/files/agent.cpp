/*
 * Builds and parses the agent's frames and asks the agent, over a new connection for each request,
 * to find a key or to sign with it. The put_ functions append to a body; the read_ functions
 * advance one FieldReader whose ok flag, once false, stays false, so a caller can read several
 * fields and test once at the end. agent_holds fills an AgentSigning through agent_find, and its
 * socket, selector and key are what agent_sign takes. Both requests go through agent_call, where
 * having no agent is a result and not an error.
 */
#include "programs/files/agent.h"

#include "programs/files/agent_socket.h"
#include "programs/files/input.h"

#include <ibs.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace {

// An answer's reason as the client tells it.
ibs_status agent_refused(const Bytes &answer, ibs_error &error)
{
    return refuse(error, IBS_FAILURE,
                  "the agent refused: " + std::string(answer.begin(), answer.end()));
}

}  // namespace

ibs_status key_file_hash(const Bytes &text, KeyHash &hash, ibs_error &error)
{
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), hash.data(), &size, EVP_sha256(), nullptr) != 1
        || size != hash.size())
        return refuse(error, IBS_FAILURE, "cannot hash the key file");
    return IBS_OK;
}

Bytes agent_frame(unsigned char kind, const Bytes &body)
{
    Bytes frame;
    frame.reserve(agent_header_size + body.size());
    put_u8(frame, agent_version);
    put_u8(frame, kind);
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void put_u8(Bytes &body, unsigned char value)
{
    body.push_back(value);
}

void put_u32(Bytes &body, std::uint32_t value)
{
    // The high byte goes first: 300 is written as 00, 00, 01, 2c.
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<unsigned char>((value >> shift) & 0xffU));
}

void put_text(Bytes &body, const std::string &text)
{
    // A longer text is cut to its first 65535 bytes without an error, so that the length fits its
    // two bytes and agrees with the bytes that follow.
    const std::size_t size = text.size() > 0xffff ? 0xffff : text.size();
    body.push_back(static_cast<unsigned char>(size >> 8));
    body.push_back(static_cast<unsigned char>(size & 0xffU));
    body.insert(body.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

void put_bytes(Bytes &body, const unsigned char *bytes, std::size_t size)
{
    body.insert(body.end(), bytes, bytes + size);
}

Bytes read_bytes(FieldReader &reader, std::size_t count)
{
    // at moves only by counts already found to fit, so it cannot pass the body's size and this
    // cannot wrap.
    const std::size_t left = reader.body->size() - reader.at;
    // Replaced before the check below, so asking for the rest at the very end gives no bytes and
    // leaves the reader ok.
    if (count == static_cast<std::size_t>(-1))
        count = left;
    // Comparing count with what is left, instead of adding it to at, cannot overflow. A failed
    // read gives no bytes, so callers test ok before they index the result.
    if (!reader.ok || count > left) {
        reader.ok = false;
        return {};
    }
    const auto begin = reader.body->begin() + static_cast<std::ptrdiff_t>(reader.at);
    reader.at += count;
    return {begin, begin + static_cast<std::ptrdiff_t>(count)};
}

unsigned char read_u8(FieldReader &reader)
{
    const Bytes byte = read_bytes(reader, 1);
    return reader.ok ? byte[0] : 0;
}

std::uint32_t read_u32(FieldReader &reader)
{
    const Bytes bytes = read_bytes(reader, 4);
    std::uint32_t value = 0;
    // The bytes 00, 00, 01, 2c make 0, 0, 1 and then 256 + 44 = 300.
    for (const unsigned char byte : bytes)
        value = (value << 8) | byte;
    return reader.ok ? value : 0;
}

std::string read_text(FieldReader &reader)
{
    const Bytes size = read_bytes(reader, 2);
    if (!reader.ok)
        return {};
    // The length bytes 01, 02 ask for 258 bytes; if fewer are left, the reader fails and the text
    // is empty.
    const Bytes text = read_bytes(reader, (std::size_t{size[0]} << 8) | size[1]);
    return {text.begin(), text.end()};
}

bool read_whole(const FieldReader &reader)
{
    // Bytes left over after the last field count as a malformed body too.
    return reader.ok && reader.at == reader.body->size();
}

void put_selector(Bytes &body, const KeySelector &selector)
{
    put_u8(body, selector.by_hash ? 0 : 1);
    if (selector.by_hash)
        put_bytes(body, selector.hash.data(), selector.hash.size());
    else
        put_text(body, selector.identity);
}

KeySelector read_selector(FieldReader &reader)
{
    KeySelector selector;
    const unsigned char by = read_u8(reader);
    // An unknown tag fails the reader, and read_text below then gives an empty identity. A tag
    // that could not be read comes back as 0 and leaves a hash of zeros, so the selector means
    // nothing until the caller has tested the reader.
    if (by > 1)
        reader.ok = false;
    selector.by_hash = by == 0;
    if (selector.by_hash) {
        const Bytes hash = read_bytes(reader, selector.hash.size());
        if (reader.ok)
            std::copy(hash.begin(), hash.end(), selector.hash.begin());
    } else {
        selector.identity = read_text(reader);
    }
    return selector;
}

std::string agent_socket_named()
{
    const char *named = std::getenv("IBS_AGENT_SOCK");
    return named == nullptr ? std::string() : std::string(named);
}

ibs_status agent_call(const std::string &socket, AgentKind kind, const Bytes &body, bool &absent,
                      AgentStatus &status, Bytes &answer, ibs_error &error)
{
    ScopedFd connection;
    // absent decides before the status does: with no agent the call ends in IBS_OK with status and
    // answer untouched, so callers look at absent before either.
    if (agent_connect(socket, connection, absent, error) != IBS_OK || absent)
        return absent ? IBS_OK : IBS_FAILURE;
    const Bytes frame = agent_frame(static_cast<unsigned char>(kind), body);
    if (!write_all(connection.get(), frame.data(), frame.size()))
        return refuse(error, IBS_FAILURE, "the agent went away");
    unsigned char header[agent_header_size];
    std::size_t got = 0;
    if (agent_read(connection.get(), header, sizeof header, agent_timeout_ms, got, error) != IBS_OK)
        return IBS_FAILURE;
    const std::uint32_t size = (std::uint32_t{header[2]} << 24) | (std::uint32_t{header[3]} << 16)
                               | (std::uint32_t{header[4]} << 8) | header[5];
    // The length is held to the limit before answer is sized by it, so a header cannot make the
    // client allocate more than 64 KiB. The status byte is bounded here because it is cast to
    // AgentStatus below.
    if (got != sizeof header || header[0] != agent_version
        || header[1] > static_cast<unsigned char>(AgentStatus::refused) || size > agent_body_limit)
        return refuse(error, IBS_FAILURE, "the agent went away or gave no answer of ibs's agent");
    answer.assign(size, 0);
    if (agent_read(connection.get(), answer.data(), size, agent_timeout_ms, got, error) != IBS_OK)
        return IBS_FAILURE;
    // An early end or a timeout shows only as a short count, not as a failed agent_read.
    if (got != size)
        return refuse(error, IBS_FAILURE, "the agent went away before it answered whole");
    status = static_cast<AgentStatus>(header[1]);
    return IBS_OK;
}

ibs_status agent_find(const std::string &socket, const KeySelector &selector, bool &held,
                      AgentKey &key, ibs_error &error)
{
    held = false;
    Bytes body;
    put_selector(body, selector);
    bool absent = false;
    AgentStatus status = AgentStatus::refused;
    Bytes answer;
    if (agent_call(socket, AgentKind::find, body, absent, status, answer, error) != IBS_OK)
        return IBS_FAILURE;
    // No agent and a key not held both end well, with held still false and key unchanged.
    if (absent || status == AgentStatus::not_held)
        return IBS_OK;
    if (status != AgentStatus::ok)
        return agent_refused(answer, error);
    // The second read takes all that remains, so read_whole can fail here only when the identity
    // ran past the end.
    FieldReader reader{&answer};
    key.identity = read_text(reader);
    key.public_file = read_bytes(reader, static_cast<std::size_t>(-1));
    if (!read_whole(reader))
        return refuse(error, IBS_FAILURE, "the agent's answer is malformed");
    held = true;
    return IBS_OK;
}

ibs_status agent_sign(const std::string &socket, const KeySelector &selector, const AgentKey &key,
                      const std::string &ns, const unsigned char *m, Bytes &signature,
                      ibs_error &error)
{
    Bytes body;
    put_selector(body, selector);
    put_text(body, ns);
    put_bytes(body, m, IBS_DIGEST_BYTES);
    bool absent = false;
    AgentStatus status = AgentStatus::refused;
    // signature doubles as the answer's buffer: on a refusal it holds the reason's text, so it is
    // a signature only when this function returns IBS_OK.
    if (agent_call(socket, AgentKind::sign, body, absent, status, signature, error) != IBS_OK)
        return IBS_FAILURE;
    // agent_find passes over a missing agent, but here the key was already found, so its absence
    // is a failure.
    if (absent)
        return refuse(error, IBS_FAILURE, "the agent went away");
    if (status == AgentStatus::not_held)
        return refuse(error, IBS_FAILURE, "the agent no longer holds the key");
    if (status != AgentStatus::ok)
        return agent_refused(signature, error);
    // The agent is trusted with the key, not with its answer: it is checked as any
    // signature is, by the authority's public key, before anyone writes it.
    static const std::uint8_t nothing = 0;
    ibs_public *read = nullptr;
    // An empty vector's data() may be null, so an empty file goes in as a valid pointer with size
    // 0.
    if (ibs_public_read(key.public_file.empty() ? &nothing : key.public_file.data(),
                        key.public_file.size(), &read, &error)
        != IBS_OK)
        return refuse(error, IBS_FAILURE,
                      std::string("the agent's authority key is unreadable: ") + error.reason);
    const PublicPtr authority(read);
    // The namespace and digest are the caller's own, so a signature over anything else fails here.
    if (ibs_verify_digest(authority.get(), key.identity.data(), key.identity.size(), ns.data(),
                          ns.size(), m, signature.empty() ? &nothing : signature.data(),
                          signature.size(), &error)
        != IBS_OK)
        return refuse(error, IBS_FAILURE,
                      std::string("the agent's signature does not verify: ") + error.reason);
    return IBS_OK;
}

bool agent_holds(const std::string &key_file, const std::string &identity, AgentSigning &agent)
{
    agent.socket = agent_socket_named();
    if (agent.socket.empty() || key_file == "-")
        return false;
    // Reasons written here are dropped, since the caller gets only true or false. On false, agent
    // may be partly filled and is not to be used.
    ibs_error error{};
    agent.selector.by_hash = !key_file.empty();
    if (agent.selector.by_hash) {
        Bytes text;
        // The file's bytes are hashed as they stand, so an edited or re-encoded copy of the same
        // key selects nothing.
        if (read_small_file(key_file, text, error) != IBS_OK
            || key_file_hash(text, agent.selector.hash, error) != IBS_OK)
            return false;
    } else {
        agent.selector.identity = identity;
    }
    bool held = false;
    if (agent_find(agent.socket, agent.selector, held, agent.key, error) != IBS_OK || !held)
        return false;
    static const std::uint8_t nothing = 0;
    const Bytes &file = agent.key.public_file;
    ibs_public *read = nullptr;
    const ibs_status status =
        ibs_public_read(file.empty() ? &nothing : file.data(), file.size(), &read, &error);
    agent.authority.reset(read);
    return status == IBS_OK;
}
