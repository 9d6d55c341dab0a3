#include "programs/ibs-authority/serve.h"

#include "core/text.h"
#include "programs/files/console.h"
#include "programs/ibs-authority/mail.h"
#include "programs/ibs-authority/store.h"
#include "programs/ibs-authority/tokens.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

using json = nlohmann::json;

constexpr std::size_t body_limit = std::size_t{16} * 1024;
// The memory that libmicrohttpd keeps for a connection, which its request line and headers
// must fit in: a request whose headers take more is cut off.
constexpr std::size_t connection_memory = std::size_t{16} * 1024;
constexpr unsigned request_seconds = 10;
constexpr unsigned worker_threads = 8;
constexpr std::int64_t wrong_codes_per_day = 10;
// GnuTLS's names: TLS 1.2 and 1.3 alone, on its default ciphers.
constexpr const char *tls_priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

using ResponsePtr = Owned<MHD_Response, MHD_destroy_response>;
inline void stop_daemon(MHD_Daemon *daemon)
{
    MHD_stop_daemon(daemon);
}
using DaemonPtr = Owned<MHD_Daemon, stop_daemon>;
inline void free_addresses(addrinfo *addresses)
{
    freeaddrinfo(addresses);
}
using AddressesPtr = Owned<addrinfo, free_addresses>;

struct Server {
    const Configuration *config = nullptr;
    const Authority *authority = nullptr;
    DatabasePool pool;
    std::string authority_body;
    std::atomic<bool> started{false};  // libmicrohttpd's messages are wanted until it listens
    std::mutex message_lock;
    std::string first_message;      // its first, for the line that says why it could not start
    std::atomic<int> in_flight{0};  // requests whose headers came, not yet ended
};

// One request, from its first call to its end: its body, and what its log line names.
struct Exchange {
    Bytes body;
    bool too_large = false;
    Bytes answer;  // kept until the request ends: a key's answer is cleared with it
    std::string identity;
};

// What a request is answered.
struct Answer {
    unsigned status = MHD_HTTP_OK;
    Bytes body;
    unsigned retry_after = 0;  // seconds, for 429
};

Bytes bytes_of_text(const std::string &text)
{
    return {text.begin(), text.end()};
}

Answer json_answer(unsigned status, const json &body)
{
    return {status, bytes_of_text(body.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"),
            0};
}

Answer error_answer(unsigned status, const std::string &reason)
{
    return json_answer(status, json{{"error", reason}});
}

// The peer's address as text, or "" when it has none that is IP.
std::string address_text(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr)
        return "";
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr ? text : "";
    }
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr ? text : "";
    }
    return "";
}

// An address in its one text form, or "" for what is not an IP address.
std::string normal_address(const std::string &given)
{
    in6_addr v6{};
    in_addr v4{};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, given.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? text : "";
    if (inet_pton(AF_INET6, given.c_str(), &v6) == 1)
        return inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr ? text : "";
    return "";
}

bool trusted(const Configuration &config, const std::string &address)
{
    return std::any_of(config.trusted_proxies.begin(), config.trusted_proxies.end(),
                       [&](const std::string &proxy) { return normal_address(proxy) == address; });
}

// The client's address: the peer's, or where the peer is a trusted proxy, the last address
// of X-Forwarded-For that no trusted proxy added.
std::string client_address(const Configuration &config, MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    std::string address = address_text(info == nullptr ? nullptr : info->client_addr);
    if (!trusted(config, address))
        return address;
    const char *forwarded =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Forwarded-For");
    std::string list = forwarded == nullptr ? "" : forwarded;
    while (!list.empty()) {
        const std::size_t comma = list.rfind(',');
        std::string last = list.substr(comma == std::string::npos ? 0 : comma + 1);
        list.resize(comma == std::string::npos ? 0 : comma);
        const std::size_t first = last.find_first_not_of(" \t");
        const std::size_t end = last.find_last_not_of(" \t");
        const std::string named =
            normal_address(first == std::string::npos ? "" : last.substr(first, end - first + 1));
        if (named.empty())
            break;
        address = named;
        if (!trusted(config, named))
            break;
    }
    return address;
}

// What the limits count: an IPv4 address, or an IPv6 address's /64.
std::string limited_address(const std::string &address)
{
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    std::memset(&v6.s6_addr[8], 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    return std::string(inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr ? text : address)
           + "/64";
}

// A request's body as the routes that take one read it: an object whose fields are among
// names, each a string. Sets why and returns false otherwise.
bool read_body(const Bytes &body, const std::vector<std::string> &names, json &fields,
               std::string &why)
{
    fields = json::parse(body.begin(), body.end(), nullptr, false);
    if (fields.is_discarded() || !fields.is_object()) {
        why = "the body is not a JSON object";
        return false;
    }
    for (const auto &[name, value] : fields.items()) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            why = "unknown field " + escape_text(name);
            return false;
        }
        if (!value.is_string()) {
            why = escape_text(name) + " must be a string";
            return false;
        }
    }
    if (!fields.contains("identity")) {
        why = "identity is missing";
        return false;
    }
    return true;
}

// The identity's checks that answer 400: the profile's rules, and for the email method an
// address as its first word.
bool identity_acceptable(const std::string &identity, bool email, std::string &why)
{
    ibs_error error{};
    if (ibs_identity_check(identity.data(), identity.size(), &error) != IBS_OK) {
        why = error.reason;
        return false;
    }
    if (email && !email_form(identity.substr(0, identity.find(' ')))) {
        why = "identity: its first word is not an email address, LOCAL@DOMAIN";
        return false;
    }
    return true;
}

// One query on a database borrowed from the pool, which gets it back healthy when the query
// succeeded; false when the borrowing or the query failed.
template <typename Query> bool on_database(Server &server, Query query)
{
    Database database;
    std::string why;
    const bool done = borrow_database(server.pool, database, why) && query(database, why);
    give_back_database(server.pool, std::move(database), done);
    return done;
}

// A count against its limit: true within most; otherwise false with 429's answer, whose
// Retry-After is the rest of the period (seconds), or 503's where the database did not count.
bool within(bool counted, std::int64_t count, std::int64_t most, std::int64_t now,
            std::int64_t period, const char *reason, Answer &answer)
{
    if (!counted) {
        answer = error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "the database is unavailable");
        return false;
    }
    if (count <= most)
        return true;
    answer = error_answer(MHD_HTTP_TOO_MANY_REQUESTS, reason);
    answer.retry_after = static_cast<unsigned>(period - now % period);
    return false;
}

// The limit on an address's requests in a minute.
bool within_limit(Server &server, const std::string &address, Answer &answer)
{
    const std::int64_t now = now_seconds();
    std::int64_t count = 0;
    const bool counted = on_database(server, [&](Database &database, std::string &why) {
        return count_request(database, limited_address(address), now / 60, count, why);
    });
    return within(counted, count, server.config->requests_per_address_per_minute, now, 60,
                  "too many requests: try again later", answer);
}

// The email method's limit on an identity's wrong codes: 10 on a day (UTC), and then no more
// codes until the day is over.
bool codes_open(Server &server, const std::string &identity, Answer &answer)
{
    const std::int64_t now = now_seconds();
    std::int64_t failures = 0;
    const bool read = on_database(server, [&](Database &database, std::string &why) {
        return code_failures_on(database, identity, now / 86400, failures, why);
    });
    return within(read, failures + 1, wrong_codes_per_day, now, 86400,
                  "too many wrong codes for this identity today: try again tomorrow", answer);
}

// The user key of identity, as its file's text in the clear, read back to check it.
bool make_user_key(const Authority &authority, const std::string &identity, Bytes &pem)
{
    ibs_user_key *made = nullptr;
    ibs_error error{};
    bool reopened = false;
    ibs_status status =
        authority.token
            ? token_extract(*authority.token, authority.public_key.get(), identity, &made, error,
                            &reopened)
            : ibs_extract(authority.key.get(), identity.data(), identity.size(), &made, &error);
    if (reopened)
        (void)std::fputs(
            (utc_time(now_seconds()) + " the token lost its session: a new one is logged in\n")
                .c_str(),
            stderr);
    const UserKeyPtr key(made);
    ibs_buffer file{};
    if (status == IBS_OK)
        status = ibs_user_key_write(made, nullptr, 0, &file, &error);
    if (status == IBS_OK)
        pem.assign(file.data, file.data + file.size);
    ibs_buffer_free(&file);
    ibs_user_key *read = nullptr;
    if (status == IBS_OK)
        status = ibs_user_key_read(pem.data(), pem.size(), nullptr, 0, &read, &error);
    const UserKeyPtr checked(read);
    return status == IBS_OK;
}

// {"identity": ID, "fingerprint": A, "user_key": PEM}, in bytes that are cleared.
Bytes key_answer(const std::string &identity, const std::string &fingerprint, const Bytes &pem)
{
    Bytes body = bytes_of_text(R"({"identity":)" + json(identity).dump() + R"(,"fingerprint":")"
                               + fingerprint + R"(","user_key":")");
    // A PEM file's characters are base64's, dashes, spaces and line ends.
    for (const unsigned char c : pem) {
        if (c == '\n') {
            body.push_back('\\');
            body.push_back('n');
        } else if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            body.push_back(c);
        }
    }
    for (const char c : std::string("\"}\n"))
        body.push_back(static_cast<unsigned char>(c));
    return body;
}

// POST /v1/keys's body, read and checked for its 400 and 404 answers: true, or false with
// the answer.
bool read_key_request(const Server &server, Exchange &exchange, json &fields, Answer &answer)
{
    std::string why;
    if (!read_body(exchange.body, {"identity", "token", "code"}, fields, why)) {
        answer = error_answer(MHD_HTTP_BAD_REQUEST, why);
        return false;
    }
    const std::string identity = fields["identity"];
    const bool by_code = fields.contains("code");
    if (by_code == fields.contains("token"))
        why = "give one of token and code";
    else if (identity_acceptable(identity, by_code, why))
        exchange.identity = identity;
    if (why.empty() && by_code && !code_form(fields["code"].get<std::string>()))
        why = "code must be 8 decimal digits";
    if (!why.empty()) {
        answer = error_answer(MHD_HTTP_BAD_REQUEST, why);
        return false;
    }
    if (by_code && !server.config->email) {
        answer = error_answer(MHD_HTTP_NOT_FOUND, "the email method is off");
        return false;
    }
    return true;
}

Answer post_key(Server &server, MHD_Connection *connection, Exchange &exchange)
{
    json fields;
    Answer answer;
    if (!read_key_request(server, exchange, fields, answer))
        return answer;
    std::string why;
    const std::string identity = fields["identity"];
    const bool by_code = fields.contains("code");
    const std::string address = client_address(*server.config, connection);
    if (!within_limit(server, address, answer)
        || (by_code && !codes_open(server, identity, answer)))
        return answer;
    if (!allowed(server.config->allow, identity))
        return error_answer(MHD_HTTP_FORBIDDEN, "this authority does not enrol that identity");
    // One answer for a token that is wrong, spent, expired or another identity's.
    const auto refused = [by_code]() {
        return error_answer(MHD_HTTP_UNAUTHORIZED,
                            by_code ? "the code is not valid" : "the token is not valid");
    };
    const auto unavailable = []() {
        return error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "the database is unavailable");
    };
    const std::string secret = fields[by_code ? "code" : "token"];
    std::string hash;
    ibs_error error{};
    if (!by_code && !token_form(secret))
        return refused();
    if ((by_code ? code_hash(secret, server.authority->code_key, hash, error)
                 : token_hash(secret, hash, error))
        != IBS_OK)
        return error_answer(MHD_HTTP_INTERNAL_SERVER_ERROR, error.reason);
    Database database;
    // A code's try counts whether it is right or not: its key is made first, and dropped
    // unless the try wins.
    bool usable = by_code;
    if (!borrow_database(server.pool, database, why)
        || (!by_code && !token_usable(database, hash, identity, now_seconds(), usable, why))) {
        give_back_database(server.pool, std::move(database), false);
        return unavailable();
    }
    Bytes pem;
    if (usable && !make_user_key(*server.authority, identity, pem)) {
        give_back_database(server.pool, std::move(database), true);
        // A token that stops answering is unavailable, as a database is.
        if (server.authority->token)
            return error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, "the token is unavailable");
        return error_answer(MHD_HTTP_INTERNAL_SERVER_ERROR, "the user key could not be made");
    }
    bool won = false;
    const std::int64_t now = now_seconds();
    const LogRow row{utc_time(now), identity, by_code ? "email" : "token", address,
                     server.authority->fingerprint};
    // Logged first: the key leaves only once its row is committed.
    const bool stored = !usable
                        || (by_code ? spend_code(database, hash, now, row, won, why)
                                    : spend_token(database, hash, now, row, won, why));
    give_back_database(server.pool, std::move(database), stored);
    if (!stored)
        return unavailable();
    if (!won)
        return refused();
    return {MHD_HTTP_OK, key_answer(identity, server.authority->fingerprint, pem), 0};
}

Answer post_code(Server &server, MHD_Connection *connection, Exchange &exchange)
{
    json fields;
    std::string why;
    if (!read_body(exchange.body, {"identity"}, fields, why))
        return error_answer(MHD_HTTP_BAD_REQUEST, why);
    const std::string identity = fields["identity"];
    if (!identity_acceptable(identity, true, why))
        return error_answer(MHD_HTTP_BAD_REQUEST, why);
    exchange.identity = identity;
    const Configuration &config = *server.config;
    if (!config.email)
        return error_answer(MHD_HTTP_NOT_FOUND, "the email method is off");
    Answer answer;
    if (!within_limit(server, client_address(config, connection), answer)
        || !codes_open(server, identity, answer))
        return answer;
    const std::int64_t now = now_seconds();
    const auto unavailable = [](const char *what) {
        return error_answer(MHD_HTTP_SERVICE_UNAVAILABLE, std::string(what) + " is unavailable");
    };
    // Counted before it is sent, so that requests at once cannot go over the limit together.
    Database database;
    std::int64_t sent = 0;
    bool healthy = borrow_database(server.pool, database, why)
                   && count_code_sent(database, identity, now / 3600, sent, why);
    if (!within(healthy, sent, config.codes_per_identity_per_hour, now, 3600,
                "too many codes for this identity: try again later", answer)) {
        give_back_database(server.pool, std::move(database), healthy);
        return answer;
    }
    if (!allowed(config.allow, identity)) {
        give_back_database(server.pool, std::move(database), true);
        return error_answer(MHD_HTTP_FORBIDDEN, "this authority does not enrol that identity");
    }
    const std::string email = identity.substr(0, identity.find(' '));
    std::string code;
    std::string hash;
    ibs_error error{};
    if (new_code(code, error) != IBS_OK
        || code_hash(code, server.authority->code_key, hash, error) != IBS_OK) {
        give_back_database(server.pool, std::move(database), true);
        return error_answer(MHD_HTTP_INTERNAL_SERVER_ERROR, error.reason);
    }
    std::string message =
        code_message(config, server.authority->fingerprint, identity, email, code, now);
    OPENSSL_cleanse(code.data(), code.size());
    const bool mailed = send_mail(config, email, message, why);
    OPENSSL_cleanse(message.data(), message.size());
    if (!mailed) {
        (void)std::fputs(("mail to " + escape_text(email) + ": " + escape_text(why) + "\n").c_str(),
                         stderr);
        healthy = uncount_code_sent(database, identity, now / 3600, why);
        give_back_database(server.pool, std::move(database), healthy);
        return unavailable("the mail server");
    }
    healthy = add_code(database, identity, hash, now, now + config.code_valid, why);
    give_back_database(server.pool, std::move(database), healthy);
    if (!healthy)
        return unavailable("the database");
    return json_answer(MHD_HTTP_ACCEPTED, json{{"sent_to", email}});
}

Answer get_health(Server &server)
{
    const bool answers = on_database(server, database_answers);
    return json_answer(answers ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                       json{{"database", answers ? "ok" : "unavailable"}, {"authority", "ok"}});
}

Answer route(Server &server, MHD_Connection *connection, const std::string &method,
             const std::string &path, Exchange &exchange)
{
    struct Route {
        const char *method;
        const char *path;
    };
    static const Route routes[] = {{"GET", "/v1/authority"},
                                   {"GET", "/v1/health"},
                                   {"POST", "/v1/codes"},
                                   {"POST", "/v1/keys"}};
    const Route *found = nullptr;
    for (const Route &candidate : routes)
        if (path == candidate.path)
            found = &candidate;
    if (found == nullptr)
        return error_answer(MHD_HTTP_NOT_FOUND, "no such resource");
    if (method != found->method)
        return error_answer(MHD_HTTP_METHOD_NOT_ALLOWED,
                            path + " takes " + found->method + " alone");
    if (exchange.too_large)
        return error_answer(MHD_HTTP_CONTENT_TOO_LARGE, "the body is over 16 KiB");
    if (path == "/v1/authority")
        return {MHD_HTTP_OK, bytes_of_text(server.authority_body), 0};
    if (path == "/v1/health")
        return get_health(server);
    if (path == "/v1/codes")
        return post_code(server, connection, exchange);
    return post_key(server, connection, exchange);
}

// The request's line on standard error: time, address, method, path, status and the
// identity it named, each as ibs prints text; never a token, a code or a key.
void log_request(const std::string &address, const std::string &method, const std::string &path,
                 unsigned status, const std::string &identity)
{
    std::string line = utc_time(now_seconds()) + " " + escape_text(address) + " "
                       + escape_text(method) + " " + escape_text(path) + " "
                       + std::to_string(status);
    if (!identity.empty())
        line += " " + escape_text(identity);
    line += "\n";
    (void)std::fputs(line.c_str(), stderr);
}

MHD_Result send_answer(const Server &server, MHD_Connection *connection, const char *method,
                       const char *url, Exchange &exchange, Answer answer)
{
    exchange.answer = std::move(answer.body);
    const ResponsePtr response(MHD_create_response_from_buffer(
        exchange.answer.size(), exchange.answer.data(), MHD_RESPMEM_PERSISTENT));
    if (!response)
        return MHD_NO;
    const std::string retry = std::to_string(answer.retry_after);
    if (MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE,
                                "application/json; charset=utf-8")
            != MHD_YES
        || MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CACHE_CONTROL, "no-store")
               != MHD_YES
        || (answer.retry_after != 0
            && MHD_add_response_header(response.get(), MHD_HTTP_HEADER_RETRY_AFTER, retry.c_str())
                   != MHD_YES))
        return MHD_NO;
    log_request(client_address(*server.config, connection), method, url, answer.status,
                exchange.identity);
    return MHD_queue_response(connection, answer.status, response.get());
}

MHD_Result answer_request(void *context, MHD_Connection *connection, const char *url,
                          const char *method, const char * /*version*/, const char *upload_data,
                          std::size_t *upload_data_size, void **request)
{
    if (*request == nullptr) {
        auto *exchange = new (std::nothrow) Exchange;
        if (exchange == nullptr)
            return MHD_NO;
        *request = exchange;
        ++static_cast<Server *>(context)->in_flight;
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        exchange->too_large =
            length != nullptr
            && (std::strlen(length) > 5 || std::strtoul(length, nullptr, 10) > body_limit);
        if (!exchange->too_large)
            return MHD_YES;
    }
    auto &exchange = *static_cast<Exchange *>(*request);
    if (*upload_data_size != 0) {
        if (exchange.body.size() + *upload_data_size > body_limit) {
            exchange.too_large = true;
            exchange.body.clear();
        } else if (!exchange.too_large) {
            exchange.body.insert(exchange.body.end(), upload_data, upload_data + *upload_data_size);
        }
        *upload_data_size = 0;
        if (!exchange.too_large)
            return MHD_YES;
    }
    // A body that is too large is answered as soon as it is known, without reading the rest.
    try {
        Server &server = *static_cast<Server *>(context);
        return send_answer(server, connection, method, url, exchange,
                           route(server, connection, method, url, exchange));
    } catch (const std::exception &) {
        return MHD_NO;
    }
}

void request_ended(void *context, MHD_Connection * /*connection*/, void **request,
                   MHD_RequestTerminationCode /*why*/)
{
    if (*request == nullptr)
        return;
    delete static_cast<Exchange *>(*request);
    *request = nullptr;
    --static_cast<Server *>(context)->in_flight;
}

void daemon_message(void *context, const char *format, va_list arguments)
{
    Server &server = *static_cast<Server *>(context);
    if (server.started)
        return;
    char text[512];
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0)
        return;
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '.'))
        message.pop_back();
    const std::lock_guard<std::mutex> held(server.message_lock);
    if (server.first_message.empty())
        server.first_message = escape_text(message);
}

// The address that the listening socket has, as HOST:PORT.
std::string bound_address(MHD_Daemon *daemon)
{
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_LISTEN_FD);
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (info == nullptr
        || getsockname(info->listen_fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return "";
    const auto *generic = reinterpret_cast<const sockaddr *>(&address);
    const unsigned port = ntohs(address.ss_family == AF_INET6
                                    ? reinterpret_cast<const sockaddr_in6 *>(generic)->sin6_port
                                    : reinterpret_cast<const sockaddr_in *>(generic)->sin_port);
    const std::string host = address_text(generic);
    return (address.ss_family == AF_INET6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Waits for SIGTERM or SIGINT, which every thread has blocked; stops listening, then lets
// the requests in flight end, for at most 10 s. Idle connections are closed with the rest.
void wait_for_the_end(const Server &server, MHD_Daemon *daemon, const sigset_t &stopping)
{
    int signal = 0;
    (void)sigwait(&stopping, &signal);
    const MHD_socket listening = MHD_quiesce_daemon(daemon);
    if (listening != MHD_INVALID_SOCKET)
        (void)close(listening);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (server.in_flight == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

Failure serve(const Configuration &config, const Authority &authority, const TlsFiles &tls)
{
    Server server;
    server.config = &config;
    server.authority = &authority;
    server.pool.url = config.database;
    server.authority_body =
        json{{"fingerprint", authority.fingerprint}, {"public_key", authority.public_pem}}.dump()
        + "\n";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo *found = nullptr;
    const int looked = getaddrinfo(config.host.c_str(), config.port.c_str(), &hints, &found);
    const AddressesPtr addresses(found);
    if (looked != 0 || found == nullptr)
        return key_failure(config, "server.listen",
                           escape_text(config.host) + ": " + gai_strerror(looked));
    // The threads that libmicrohttpd starts inherit the mask: the signals come to sigwait.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stopping, nullptr) != 0)
        return failure_of(Exit::failed, "", "cannot wait for signals");
    (void)std::signal(SIGPIPE, SIG_IGN);
    // libcurl's global state, for the mail, before any thread of the server's.
    if (config.email && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return failure_of(Exit::failed, "", "libcurl could not start");
    const unsigned per_address =
        config.trusted_proxies.empty() ? std::max(1U, config.connections / 2) : config.connections;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_TLS | MHD_USE_ITC
                     | MHD_USE_ERROR_LOG;
    if (found->ai_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    const DaemonPtr daemon(MHD_start_daemon(
        flags, 0, nullptr, nullptr, answer_request, &server, MHD_OPTION_EXTERNAL_LOGGER,
        daemon_message, &server, MHD_OPTION_SOCK_ADDR, found->ai_addr, MHD_OPTION_HTTPS_MEM_CERT,
        tls.certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
        reinterpret_cast<const char *>(tls.private_key.data()), MHD_OPTION_HTTPS_PRIORITIES,
        tls_priorities, MHD_OPTION_CONNECTION_LIMIT, config.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, per_address, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        connection_memory, MHD_OPTION_CONNECTION_TIMEOUT, request_seconds,
        MHD_OPTION_THREAD_POOL_SIZE, worker_threads, MHD_OPTION_NOTIFY_COMPLETED, request_ended,
        &server, MHD_OPTION_END));
    if (!daemon) {
        const std::lock_guard<std::mutex> held(server.message_lock);
        return key_failure(config, "server.listen",
                           "cannot listen on " + escape_text(config.listen)
                               + (server.first_message.empty() ? "" : ": " + server.first_message));
    }
    server.started = true;
    if (!print_out("listening on " + bound_address(daemon.get()) + "\n"))
        return failure_of(Exit::failed, "-", "cannot write to standard output");
    wait_for_the_end(server, daemon.get(), stopping);
    return {};
}
