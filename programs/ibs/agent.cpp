// ibs agent: holds decrypted user keys in memory for its user and signs digests with them,
// never handing a key out; ibs add gives it keys, lists and removes them.

#include "programs/ibs/agent.h"

#include "core/text.h"
#include "programs/files/console.h"
#include "programs/files/secrecy.h"
#include "programs/ibs/commands.h"
#include "programs/ibs/common.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

const CommandLine agent_line = {
    "agent",
    "Starts the agent, which holds user keys that ibs add gives it, decrypted in\n"
    "memory, and signs with them for ibs sign and ibs-git with no passphrase asked.\n"
    "It prints the shell's lines that name it (eval \"$(ibs agent)\") and runs on.\n",
    {
        {option::foreground, "--foreground", 0,
         "run in the foreground (a systemd user unit), its\nsocket "
         "XDG_RUNTIME_DIR/ibs-agent/agent.sock"},
    },
    "The agent listens on a socket in a folder of mode 0700, under XDG_RUNTIME_DIR\n"
    "where set, and answers only its own user. SIGTERM, SIGINT or SIGHUP end it and\n"
    "clear its keys.\n",
    0,
    0,
};

// KEY is left optional here (0 to 1), because listing and removing take none. run_add itself
// refuses a call that has neither a KEY nor one of those options.
const CommandLine add_line = {
    "add",
    "Gives the agent (IBS_AGENT_SOCK) the user key KEY, asking its passphrase once,\n"
    "or lists, or removes the keys it holds.\n",
    {
        {option::lifetime, "--lifetime", 0, "TIME",
         "drop the key after TIME: seconds, or a number\nwith s, m, h or d (8h)"},
        {option::passphrase_file, "--passphrase-file", 0, "FILE",
         "the key's passphrase, if it is encrypted"},
        {option::list, "--list", 'l',
         "list the identities held, their files' SHA-256\nand the time left", option::lifetime},
        {option::remove, "--remove", 0, "ID", "remove the key of the identity ID"},
        {option::remove_all, "--remove-all", 0, "remove every key", option::lifetime},
    },
    "With --list, --remove or --remove-all there is no KEY.\n",
    0,
    1,
    "KEY",
};

namespace {

// Said both when the variable is unset and when the socket it names has no agent behind it.
constexpr const char *no_agent =
    "IBS_AGENT_SOCK names no agent that answers (eval \"$(ibs agent)\")";

Bytes answer_of(AgentStatus status, const Bytes &body)
{
    return agent_frame(static_cast<unsigned char>(status), body);
}

// The reason travels as the plain bytes of the answer's body, and call_agent shows it to the
// person after "the agent refused: ".
Bytes refusal(const std::string &why)
{
    return answer_of(AgentStatus::refused, Bytes(why.begin(), why.end()));
}

// Searches by file hash or by identity, as the selector says. add_key keeps both unique among the
// held keys, so the first match is the sole one. The pointer goes into held.keys and lasts until
// that vector next changes; null means not held.
const HeldKey *find_key(const HeldKeys &held, const KeySelector &selector)
{
    for (const HeldKey &key : held.keys)
        if (selector.by_hash ? key.hash == selector.hash : key.identity == selector.identity)
            return &key;
    return nullptr;
}

// The memory is given back before the erase, since the erased entry holds the record of where it
// is. The erase also invalidates the caller's iterator, which must be taken afresh.
void drop_key(HeldKeys &held, std::vector<HeldKey>::iterator key)
{
    unlock_memory(key->clear);
    held.keys.erase(key);
}

using UserKeyRead = Owned<ibs_user_key, ibs_user_key_free>;

// Parses the held bytes anew for one request, with no passphrase because they are kept in the
// clear. The parsed key belongs to user and goes with it, so between requests just the bytes in
// locked memory remain.
ibs_status read_held(const HeldKey &key, UserKeyRead &user, ibs_error &error)
{
    ibs_user_key *read = nullptr;
    const ibs_status status =
        ibs_user_key_read(key.clear.data, key.clear.size, nullptr, 0, &read, &error);
    user.reset(read);
    return status;
}

// The body is the file's hash, the lifetime in seconds, then the key in the clear, as add_key_file
// writes it. What can be refused is checked before held is touched, so a refused request leaves an
// older key of the same identity in place.
Bytes add_key(HeldKeys &held, FieldReader &reader, AgentClock::time_point now)
{
    const Bytes hash = read_bytes(reader, KeyHash{}.size());
    const std::uint32_t lifetime = read_u32(reader);
    // The largest size stands for all that is left, which is why the key has to be the last field.
    const Bytes clear = read_bytes(reader, static_cast<std::size_t>(-1));
    if (!read_whole(reader) || clear.empty())
        return refusal("malformed add request");
    ibs_user_key *read = nullptr;
    ibs_error error{};
    // Reading the key with no passphrase shows that it is a user key in the clear, and gives the
    // identity it is held under, so the client does not name one itself.
    if (ibs_user_key_read(clear.data(), clear.size(), nullptr, 0, &read, &error) != IBS_OK)
        return refusal(std::string("not a user key in the clear: ") + error.reason);
    const UserKeyRead user(read);
    std::size_t id_size = 0;
    const char *id = ibs_user_key_identity(user.get(), &id_size);
    HeldKey key;
    key.identity.assign(id, id_size);
    std::copy(hash.begin(), hash.end(), key.hash.begin());
    // A lifetime of 0 means no end. ends is then just now, so code that uses it has to look at
    // lasts first.
    key.lasts = lifetime == 0;
    key.ends = now + std::chrono::seconds(lifetime);
    // The new key gets its locked memory before the old one is let go: if the lock fails, the
    // agent still holds what it held.
    if (lock_memory(clear.size(), key.clear, error) != IBS_OK)
        return refusal(error.reason);
    std::copy(clear.begin(), clear.end(), key.clear.data);
    // A key added again, by its identity or its file, replaces the one held.
    for (auto old = held.keys.begin(); old != held.keys.end();) {
        // The loop goes on after a match because two entries can match. With A held under hash 1
        // and B under hash 2, adding A with hash 2 drops both; otherwise a search by hash could
        // still find B.
        if (old->identity == key.identity || old->hash == key.hash) {
            unlock_memory(old->clear);
            old = held.keys.erase(old);
        } else {
            ++old;
        }
    }
    held.keys.push_back(std::move(key));
    return answer_of(AgentStatus::ok, {});
}

// Writes for each key its identity, its hash and the seconds left, with no count in front.
// list_held reads the fields in this same order until the body is used up.
Bytes list_keys(const HeldKeys &held, AgentClock::time_point now)
{
    Bytes body;
    for (const HeldKey &key : held.keys) {
        put_text(body, key.identity);
        put_bytes(body, key.hash.data(), key.hash.size());
        // Rounded down to whole seconds, so 90.9 seconds left are listed as 90. A time already
        // past would be negative and is listed as 0.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(key.ends - now).count();
        // The largest 32-bit value marks a key with no end, which time_left prints as "forever".
        // ibs add's longest lifetime, 366 days or 31622400 seconds, is far below it.
        put_u32(body,
                key.lasts ? 0xffffffffU : static_cast<std::uint32_t>(std::max<long long>(left, 0)));
    }
    return answer_of(AgentStatus::ok, body);
}

// A null identity removes all keys, and that is ok even when there were none. A named identity
// that matches nothing gets not_held, so that ibs add can report it.
Bytes remove_keys(HeldKeys &held, const std::string *identity)
{
    bool any = false;
    for (auto key = held.keys.begin(); key != held.keys.end();) {
        if (identity == nullptr || key->identity == *identity) {
            unlock_memory(key->clear);
            key = held.keys.erase(key);
            any = true;
        } else {
            ++key;
        }
    }
    return answer_of(any || identity == nullptr ? AgentStatus::ok : AgentStatus::not_held, {});
}

// Answers with the identity and then the public key file of the key's authority, derived from the
// user key. The file has no length of its own in front: it runs to the end of the body.
Bytes find_answer(HeldKeys &held, FieldReader &reader)
{
    const KeySelector selector = read_selector(reader);
    if (!read_whole(reader))
        return refusal("malformed find request");
    const HeldKey *key = find_key(held, selector);
    if (key == nullptr)
        return answer_of(AgentStatus::not_held, {});
    UserKeyRead user;
    ibs_error error{};
    ibs_public *own = nullptr;
    if (read_held(*key, user, error) != IBS_OK
        || ibs_user_key_public(user.get(), &own, &error) != IBS_OK)
        return refusal(error.reason);
    const PublicPtr authority(own);
    Bytes body;
    put_text(body, key->identity);
    Bytes file;
    if (written(file,
                [&](ibs_buffer *out) { return ibs_public_write(authority.get(), out, &error); })
        != IBS_OK)
        return refusal(error.reason);
    body.insert(body.end(), file.begin(), file.end());
    return answer_of(AgentStatus::ok, body);
}

// Takes a selector, the namespace and a digest, and answers with the signature alone. The key is
// parsed for this one call.
Bytes sign_answer(HeldKeys &held, FieldReader &reader)
{
    const KeySelector selector = read_selector(reader);
    const std::string ns = read_text(reader);
    const Bytes m = read_bytes(reader, IBS_DIGEST_BYTES);
    // ibs_sign_digest gets the digest as a bare pointer with no size, so a request whose digest is
    // cut short has to be refused before that call.
    if (!read_whole(reader))
        return refusal("malformed sign request");
    const HeldKey *key = find_key(held, selector);
    if (key == nullptr)
        return answer_of(AgentStatus::not_held, {});
    UserKeyRead user;
    ibs_error error{};
    Bytes signature;
    if (read_held(*key, user, error) != IBS_OK
        || written(signature, [&](ibs_buffer *out) {
               return ibs_sign_digest(user.get(), ns.data(), ns.size(), m.data(), out, &error);
           }) != IBS_OK)
        return refusal(error.reason);
    return answer_of(AgentStatus::ok, signature);
}

}  // namespace

// The entries do not give back their locked memory themselves, so it is done here for those still
// held when serve returns.
HeldKeys::~HeldKeys()
{
    for (HeldKey &key : keys)
        unlock_memory(key.clear);
}

// Drops the keys whose time is up and returns the milliseconds until the next one ends, or -1 when
// no held key has an end. serve uses the result as its wait.
int drop_ended(HeldKeys &held, AgentClock::time_point now)
{
    long long next = -1;
    for (auto key = held.keys.begin(); key != held.keys.end();) {
        if (!key->lasts && key->ends <= now) {
            drop_key(held, key);
            key = held.keys.begin();  // erase moved the rest
            // The scan starts over from the first key, so the minimum is gathered again too.
            next = -1;
            continue;
        }
        if (!key->lasts) {
            // The cast rounds down, so one is added: with 0.4 ms left the wait would otherwise be
            // 0, and serve would spin until the key ended. 1500.7 ms become 1501, just past the
            // end.
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(key->ends - now).count() + 1;
            next = next < 0 ? left : std::min(next, left);
        }
        ++key;
    }
    // The cap of a day keeps the value within an int: 30 days are 2592000000 ms, above the
    // 2147483647 a 32-bit int holds. Waking early does no harm, as the next round works out the
    // time again.
    return next < 0 ? -1 : static_cast<int>(std::min<long long>(next, 24LL * 3600 * 1000));
}

// Turns one whole request into its answer frame. The size is checked first, since the version and
// the kind are read straight from the header's first two bytes.
Bytes answer_request(HeldKeys &held, const Bytes &request, AgentClock::time_point now)
{
    if (request.size() < agent_header_size)
        return refusal("truncated request");
    if (request[0] != agent_version)
        return refusal("unknown version of the agent's requests");
    Bytes body(request.begin() + agent_header_size, request.end());
    FieldReader reader{&body};
    // A byte that is none of the kinds matches no case and falls through to the refusal at the
    // end.
    switch (static_cast<AgentKind>(request[1])) {
    case AgentKind::add:
        return add_key(held, reader, now);
    case AgentKind::list:
        return list_keys(held, now);
    case AgentKind::remove: {
        const std::string identity = read_text(reader);
        return read_whole(reader) ? remove_keys(held, &identity)
                                  : refusal("malformed remove request");
    }
    case AgentKind::remove_all:
        return remove_keys(held, nullptr);
    case AgentKind::find:
        return find_answer(held, reader);
    case AgentKind::sign:
        return sign_answer(held, reader);
    }
    return refusal("unknown kind of request");
}

namespace {

// The connections whose requests are still coming are served side by side, each read as its
// bytes come, so that a client that is slow or sends nothing holds no other up. At most this
// many at once: beyond it the oldest is refused.
constexpr std::size_t clients_most = 32;

// A client's connection while its request comes: the bytes so far (a header, then at most
// agent_body_limit more), and when the whole must have come.
struct Client {
    // Closed along with the client, so erasing a client from the vector ends its connection.
    ScopedFd connection;
    Bytes request;
    // Set once on accepting and not moved when bytes come, so a client that sends one byte at a
    // time still runs out of time.
    AgentClock::time_point deadline;
};

// The result of the write is dropped: the callers close the connection next, whether or not the
// peer got the answer.
void send_answer(const Client &client, const Bytes &frame)
{
    (void)write_all(client.connection.get(), frame.data(), frame.size());
}

// The body's length, big-endian in bytes 2 to 5: 00 00 01 02 gives 258. The caller must have the
// whole header first.
std::uint32_t body_size(const Bytes &request)
{
    return (std::uint32_t{request[2]} << 24) | (std::uint32_t{request[3]} << 16)
           | (std::uint32_t{request[4]} << 8) | request[5];
}

// Reads what has come of the client's request and answers it once it is whole. A request
// cut short or too long is refused. True when the client is done with: then its connection
// is to be closed.
bool read_client(HeldKeys &held, Client &client)
{
    const std::size_t have = client.request.size();
    // Asks for the rest of the header first, and for the body once its length is known. A length
    // over the limit is refused below as soon as the header is whole, so the buffer is not grown
    // to a size that has not been checked.
    const std::size_t whole = have < agent_header_size
                                  ? agent_header_size
                                  : agent_header_size + body_size(client.request);
    std::size_t got = 0;
    bool ended = false;
    ibs_error error{};
    client.request.resize(whole);
    const ibs_status status = agent_read_ready(
        client.connection.get(), client.request.data() + have, whole - have, got, ended, error);
    // Cuts the buffer back to the bytes that did come, since its size is what tells the next call
    // how far the request has got.
    client.request.resize(have + got);
    if (status != IBS_OK || ended) {
        send_answer(client, refusal("truncated request"));
        return true;
    }
    if (client.request.size() < agent_header_size)
        return false;
    if (body_size(client.request) > agent_body_limit) {
        send_answer(client, refusal("request too long"));
        return true;
    }
    // A request with an empty body, such as a list, is whole with its header and is answered at
    // once. With a body to come, the client stays for a later round of the wait.
    if (client.request.size() < agent_header_size + body_size(client.request))
        return false;
    // The clock is read again because the round's own time was taken before the wait, which may
    // have been long; a new key's lifetime counts from here.
    send_answer(client, answer_request(held, client.request, AgentClock::now()));
    return true;
}

// Takes a connection: a peer of another uid is refused at once; the oldest client is
// refused when there are as many as the agent keeps.
void accept_client(std::vector<Client> &clients, int listener, AgentClock::time_point now)
{
    Client client;
    bool own_user = false;
    ibs_error error{};
    if (agent_accept(listener, client.connection, own_user, error) != IBS_OK)
        return;
    // The refusal goes out before anything is read from the peer, and the connection closes as
    // client goes out of scope.
    if (!own_user) {
        send_answer(client, refusal("the agent answers its own user only"));
        return;
    }
    // New clients are added at the back and erasing keeps the order, so the front is the oldest,
    // and the nearest to its deadline.
    if (clients.size() >= clients_most) {
        send_answer(clients.front(), refusal("too many clients at once"));
        clients.erase(clients.begin());
    }
    client.deadline = now + std::chrono::milliseconds(agent_timeout_ms);
    clients.push_back(std::move(client));
}

// Refuses the clients whose time is up; returns the milliseconds to the next one's end, or
// -1 for none.
int drop_late(std::vector<Client> &clients, AgentClock::time_point now)
{
    long long next = -1;
    for (auto client = clients.begin(); client != clients.end();) {
        if (client->deadline <= now) {
            send_answer(*client, refusal("truncated request"));
            client = clients.erase(client);
            continue;
        }
        // One more than the rounded-down time, as in drop_ended, so that the wait ends after the
        // deadline and not just before it.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(client->deadline - now).count()
            + 1;
        next = next < 0 ? left : std::min(next, left);
        ++client;
    }
    return static_cast<int>(next);
}

// Each round drops ended keys and late clients, waits for the earliest of the next ends, then
// reads the clients that are ready and takes a new connection. All of it runs in this one loop, so
// held and clients need no lock.
Failure serve(const AgentPlace &place, int listener)
{
    ScopedFd signals;
    ibs_error error{};
    if (agent_signals(signals, error) != IBS_OK) {
        agent_unplace(place);
        return failure_of(Exit::failed, "agent", error.reason);
    }
    HeldKeys held;
    std::vector<Client> clients;
    for (;;) {
        const AgentClock::time_point now = AgentClock::now();
        const int keys = drop_ended(held, now);
        const int late = drop_late(clients, now);
        // -1 stands for no end, so a plain minimum would be wrong: keys -1 and late 5000 must give
        // 5000. When both are -1 the wait has no time limit.
        const int timeout = keys < 0 ? late : late < 0 ? keys : std::min(keys, late);
        // Built in the order of clients, so that events.ready[k] speaks of clients[k]. The vector
        // must not change between here and the reading loop.
        std::vector<int> waiting;
        waiting.reserve(clients.size());
        for (const Client &client : clients)
            waiting.push_back(client.connection.get());
        AgentEvents events;
        if (agent_wait(listener, signals.get(), waiting, timeout, events, error) != IBS_OK
            || events.signal)
            break;
        // From the last, so that erasing one leaves the indices of those before it.
        for (std::size_t k = clients.size(); k-- > 0;)
            if (events.ready[k] && read_client(held, clients[k]))
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(k));
        // Comes after the reading, because accept_client may erase the front client and add
        // another, which would shift the indices that events.ready refers to.
        if (events.connection)
            accept_client(clients, listener, AgentClock::now());
    }
    agent_unplace(place);
    return {};  // held's keys are cleared as it goes, and so are the requests' bytes
}

Failure agent_failure(const char *why)
{
    return failure_of(Exit::failed, "", why);
}

// "8h", "30m", "90s", "2d" or "45": seconds, up to a year.
bool read_lifetime(const std::string &text, std::uint32_t &seconds)
{
    if (text.empty())
        return false;
    std::uint64_t unit = 1;
    std::string digits = text;
    const char last = text.back();
    if (last == 's' || last == 'm' || last == 'h' || last == 'd') {
        unit = last == 's' ? 1 : last == 'm' ? 60 : last == 'h' ? 3600 : 86400;
        digits.pop_back();
    }
    // Eight digits at most keep stoull from throwing and the product well inside 64 bits: 99999999
    // days are about 8.64e12 seconds. "8h" gives 8 * 3600 = 28800.
    if (digits.empty() || digits.size() > 8
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::uint64_t total = std::stoull(digits) * unit;
    // 0 is refused since the agent would take it for a key with no end, the opposite of a short
    // life.
    if (total == 0 || total > 366ULL * 86400)
        return false;
    seconds = static_cast<std::uint32_t>(total);
    return true;
}

// Hours are not folded into days: 5445 gives "1h30m45s" and two days give "48h0m0s".
std::string time_left(std::uint32_t seconds)
{
    if (seconds == 0xffffffffU)
        return "forever";
    return std::to_string(seconds / 3600) + "h" + std::to_string(seconds / 60 % 60) + "m"
           + std::to_string(seconds % 60) + "s";
}

// A request of ibs add's, its answer ok or the failure.
Failure call_agent(AgentKind kind, const Bytes &body, AgentStatus &status, Bytes &answer)
{
    const std::string socket = agent_socket_named();
    bool absent = false;
    ibs_error error{};
    if (socket.empty())
        return agent_failure(no_agent);
    if (agent_call(socket, kind, body, absent, status, answer, error) != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    if (absent)
        return agent_failure(no_agent);
    // Only a refusal becomes a failure here. not_held comes back as a success with status set, so
    // a caller for which it matters has to look at status.
    if (status == AgentStatus::refused)
        return failure_of(Exit::failed, "",
                          "the agent refused: " + std::string(answer.begin(), answer.end()));
    return {};
}

Failure list_held()
{
    AgentStatus status = AgentStatus::refused;
    Bytes answer;
    if (Failure failure = call_agent(AgentKind::list, {}, status, answer))
        return failure;
    FieldReader reader{&answer};
    std::string text;
    while (reader.ok && reader.at < answer.size()) {
        const std::string identity = read_text(reader);
        const Bytes hash = read_bytes(reader, KeyHash{}.size());
        const std::uint32_t left = read_u32(reader);
        // Nothing has been printed yet, as the lines are gathered in text: a list that breaks off
        // gives the failure alone and no partial output.
        if (!reader.ok)
            return agent_failure("the agent's list is malformed");
        text += escape_text(identity) + " SHA256:" + to_hex(hash.data(), hash.size()) + " "
                + time_left(left) + "\n";
    }
    if (text.empty())
        text = "The agent holds no key.\n";
    return write_out(text);
}

Failure add_key_file(const Options &options, const std::string &file)
{
    // Stays 0 without --lifetime, which the agent takes as no end.
    std::uint32_t lifetime = 0;
    if (options.has(option::lifetime) && !read_lifetime(options.value(option::lifetime), lifetime))
        return usage_failure(add_line, "--lifetime takes seconds, or a number with s, m, h or d, "
                                       "up to 366d");
    // The agent is asked first, so that no passphrase is asked for an agent that is not there.
    AgentStatus answered = AgentStatus::refused;
    Bytes answer;
    // The list serves as a probe: its answer is not used, and the same variables take the answer
    // to the add.
    if (Failure failure = call_agent(AgentKind::list, {}, answered, answer))
        return failure;
    ReadPassphrase passphrase;
    if (Failure failure = prepare_passphrase(options, passphrase))
        return failure;
    Bytes text;
    ibs_error error{};
    KeyHash hash{};
    // The hash is made from the key file as it is on disk, not from the decrypted key sent below,
    // so that a later search can name the key by its file.
    if (read_small_file(file, text, error) != IBS_OK || key_file_hash(text, hash, error) != IBS_OK)
        return file_failure(file, error);
    ibs_user_key *read = nullptr;
    const ibs_status status = read_secret_file(ibs_user_key_read, file, passphrase, &read, error);
    const UserKeyPtr key(read);
    if (status != IBS_OK)
        return file_failure(file, error);
    Bytes clear;
    // Written with no passphrase, because the agent reads it back with none, both on adding it and
    // for each later use.
    if (written(
            clear,
            [&](ibs_buffer *out) { return ibs_user_key_write(key.get(), nullptr, 0, out, &error); })
        != IBS_OK)
        return file_failure(file, error);
    // The order of the fields is the one add_key reads: hash, lifetime, then the key to the end
    // with no length in front.
    Bytes body;
    put_bytes(body, hash.data(), hash.size());
    put_u32(body, lifetime);
    body.insert(body.end(), clear.begin(), clear.end());
    return call_agent(AgentKind::add, body, answered, answer);
}

}  // namespace

Failure run_agent(const Options &options)
{
    ibs_error error{};
    // Done before the process listens or forks, and so ahead of any key reaching it.
    if (keep_out_of_core_dumps(error) != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    const bool foreground = options.has(option::foreground);
    AgentPlace place;
    ScopedFd listener;
    // The socket is listening before the lines that name it are printed, so a command run straight
    // after them finds it there.
    if (agent_listen(foreground, place, listener, error) != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    long child = 0;
    // After a detach, child is the agent's process id in the parent and 0 in the agent itself. In
    // the foreground nothing is forked and it stays 0.
    if (!foreground && agent_detach(child, error) != IBS_OK) {
        agent_unplace(place);
        return failure_of(Exit::failed, "", error.reason);
    }
    if (child != 0 || foreground) {
        const std::string lines =
            "IBS_AGENT_SOCK=" + place.socket + "; export IBS_AGENT_SOCK;\n" + "IBS_AGENT_PID="
            + std::to_string(foreground ? agent_process() : child) + "; export IBS_AGENT_PID;\n";
        Failure printed = write_out(lines);
        // The parent ends here with the result of its printing, while a foreground agent that
        // printed its lines goes on to serve.
        if (child != 0 || printed)
            return printed;
    }
    // The agent itself: not dumpable (its secrets out of cores and of other processes'
    // reach), as the command made it before forking.
    if (keep_out_of_core_dumps(error) != IBS_OK)
        return failure_of(Exit::failed, "", error.reason);
    return serve(place, listener.get());
}

Failure run_add(const Options &options)
{
    const bool list = options.has(option::list);
    const bool remove = options.has(option::remove);
    const bool remove_all = options.has(option::remove_all);
    // Counts the options that replace adding a key. Once the checks below pass, either one of them
    // is given and no KEY, or none of them and a KEY.
    const int asked = (list ? 1 : 0) + (remove ? 1 : 0) + (remove_all ? 1 : 0);
    if (asked > 1)
        return usage_failure(add_line, "--list, --remove and --remove-all go alone");
    if (asked == 1 && !options.inputs.empty())
        return usage_failure(add_line, "--list, --remove and --remove-all take no KEY");
    if (asked == 0 && options.inputs.empty())
        return usage_failure(add_line, "give a KEY, or --list, --remove ID or --remove-all");
    if (list)
        return list_held();
    AgentStatus status = AgentStatus::refused;
    Bytes answer;
    if (remove_all)
        return call_agent(AgentKind::remove_all, {}, status, answer);
    if (remove) {
        const std::string identity = options.value(option::remove);
        Bytes body;
        put_text(body, identity);
        if (Failure failure = call_agent(AgentKind::remove, body, status, answer))
            return failure;
        // call_agent lets not_held through as a success, so a name that matched no key is turned
        // into a failure here.
        if (status == AgentStatus::not_held)
            return failure_of(Exit::failed, "",
                              "the agent holds no key of " + escape_text(identity));
        return {};
    }
    // The checks above leave a KEY on this path, so inputs is not empty and front is valid.
    return add_key_file(options, options.inputs.front());
}
