#ifndef IBS_COMMAND_AGENT_H
#define IBS_COMMAND_AGENT_H

// ibs agent's keys and its answers to requests (programs/files/agent.h's), apart from its
// socket, so that the secrets test can watch them in-process.

#include "core/bytes.h"
#include "programs/files/agent.h"
#include "programs/files/agent_socket.h"

#include <chrono>
#include <string>
#include <vector>

using AgentClock = std::chrono::steady_clock;

// A key that the agent holds: its file in the clear, in locked memory, read again for each
// signature (the library's object lives only for the call, its memory cleared by the
// programs' allocator), and when it is dropped.
struct HeldKey {
    std::string identity;
    KeyHash hash{};
    LockedMemory clear;
    bool lasts = true;  // no lifetime
    AgentClock::time_point ends;
};

// The agent's keys, each cleared and given back when it is removed, when its lifetime
// ends, or with the whole (at the agent's exit).
struct HeldKeys {
    std::vector<HeldKey> keys;

    HeldKeys() = default;
    HeldKeys(const HeldKeys &) = delete;
    HeldKeys &operator=(const HeldKeys &) = delete;
    ~HeldKeys();
};

// Drops the keys whose lifetime has ended by now; returns the milliseconds to the next end,
// or -1 for none.
int drop_ended(HeldKeys &held, AgentClock::time_point now);

// The answer frame to one request frame, as read whole (its header's length within
// agent_body_limit): every malformed request gets a refusal that says why.
Bytes answer_request(HeldKeys &held, const Bytes &request, AgentClock::time_point now);

#endif
