#ifndef IBS_FILES_AGENT_H
#define IBS_FILES_AGENT_H

// ibs's agent's requests and answers, and a client's calls to it (ibs add, ibs sign,
// ibs-git). Each is one frame on its own connection: a version byte, a kind (a request's) or
// a status (an answer's), a 4-byte big-endian length and that many bytes, at most
// agent_body_limit. Numbers in a body are big-endian; a text is its 2-byte length and bytes.
//
//   add         hash[32], lifetime seconds[4] (0: none), the key's file in the clear
//   list        -;  answer: for each key, identity, hash[32], seconds left[4] (0xffffffff: none)
//   remove      identity
//   remove_all  -
//   find        selector;  answer: identity, the authority's public key file
//   sign        selector, namespace, M[64];  answer: the signature's file
//
// A selector is 0 and a key file's SHA-256, or 1 and an identity. An answer is ok, not_held
// (no such key) or refused, whose body is the reason.

#include "core/bytes.h"
#include "core/owned.h"
#include "programs/files/error.h"

#include <ibs.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr unsigned char agent_version = 1;
constexpr std::size_t agent_header_size = 6;
constexpr std::uint32_t agent_body_limit = 64 * 1024;
// A client's wait for any answer, and the agent's for a whole request once it has taken the
// connection.
constexpr int agent_timeout_ms = 10000;

enum class AgentKind : unsigned char { add = 1, list, remove, remove_all, find, sign };
enum class AgentStatus : unsigned char { ok = 0, not_held, refused };

using KeyHash = std::array<unsigned char, 32>;

// The SHA-256 of a key file's bytes, by which the agent knows the key it was added from.
ibs_status key_file_hash(const Bytes &text, KeyHash &hash, ibs_error &error);

// A frame: header and body.
Bytes agent_frame(unsigned char kind, const Bytes &body);

// A body built and read field by field. A read past the end fails the reader, and every read
// after it.
void put_u8(Bytes &body, unsigned char value);
void put_u32(Bytes &body, std::uint32_t value);
void put_text(Bytes &body, const std::string &text);  // at most 0xffff bytes
void put_bytes(Bytes &body, const unsigned char *bytes, std::size_t size);

struct FieldReader {
    const Bytes *body;
    std::size_t at = 0;
    bool ok = true;
};
unsigned char read_u8(FieldReader &reader);
std::uint32_t read_u32(FieldReader &reader);
std::string read_text(FieldReader &reader);
// count bytes, or the rest when count is npos.
Bytes read_bytes(FieldReader &reader, std::size_t count);
// Whether the whole body was read, and well.
bool read_whole(const FieldReader &reader);

// Which key a request is for.
struct KeySelector {
    bool by_hash = true;
    KeyHash hash{};
    std::string identity;
};
void put_selector(Bytes &body, const KeySelector &selector);
KeySelector read_selector(FieldReader &reader);

// The socket that IBS_AGENT_SOCK names, or empty for none.
std::string agent_socket_named();

// A request sent to the agent at socket and its answer read. absent when there is no agent
// to ask (then nothing else is set); otherwise IBS_OK with the answer's status and body, or
// IBS_FAILURE with the reason when the agent could not be talked to.
ibs_status agent_call(const std::string &socket, AgentKind kind, const Bytes &body, bool &absent,
                      AgentStatus &status, Bytes &answer, ibs_error &error);

// What the agent says of a key it holds.
struct AgentKey {
    std::string identity;
    Bytes public_file;  // the authority's public key
};

using PublicPtr = Owned<ibs_public, ibs_public_free>;

// Asks the agent for the key selector names: held tells whether it holds it (false too when
// there is no agent).
ibs_status agent_find(const std::string &socket, const KeySelector &selector, bool &held,
                      AgentKey &key, ibs_error &error);

// The agent's signature of the digest m in the namespace ns by the key that selector names,
// checked here against key (agent_find's) before it is returned: IBS_OK and its file, or
// IBS_FAILURE with the reason (the agent gone, the key no longer held, a signature that
// does not verify).
ibs_status agent_sign(const std::string &socket, const KeySelector &selector, const AgentKey &key,
                      const std::string &ns, const unsigned char *m, Bytes &signature,
                      ibs_error &error);

// A key that the agent holds, found for a signing call: where to ask, which key, what the
// agent says of it, and its authority's public key as read from that.
struct AgentSigning {
    std::string socket;
    KeySelector selector;
    AgentKey key;
    PublicPtr authority;
};

// Whether the agent that IBS_AGENT_SOCK names holds the key of key_file's bytes (by their
// SHA-256), or, when key_file is empty, the key of identity; then agent is set. Anything
// else (no agent, an agent gone, a key not held, a file that cannot be read, standard input,
// which can be read only once) is false: the key is then read as with no agent.
bool agent_holds(const std::string &key_file, const std::string &identity, AgentSigning &agent);

#endif
