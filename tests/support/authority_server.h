#ifndef IBS_TESTS_SUPPORT_AUTHORITY_SERVER_H
#define IBS_TESTS_SUPPORT_AUTHORITY_SERVER_H

// ibs-authority as its tests run it: a fresh folder with the known answers' authority, a
// test CA and the server's certificate made by the openssl command, a configuration, and the
// server started on a port that the system chooses (it prints the address it listens on)
// and stopped with SIGTERM; and libcurl as the HTTPS client.

#include "tests/support/known_answers.h"
#include "tests/support/run_program.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace authority_test {

inline const std::string alice = "alice@example.org 2027";
// A of the known answers' authority, as ibs show prints it.
inline const std::string vectors_fingerprint =
    "7aeb22e16315ed63f6fb56077294f4bb36e334401c165af1e066905b0db52116";

struct AtOnce {
    // cppcheck-suppress unusedStructMember ; read from at_once's answer, which it misses
    int keys;
    // cppcheck-suppress unusedStructMember ; read from at_once's answer, which it misses
    int refused;
};

// count requests at once, each ask(k) giving its status: how many got a key (200), and how
// many were refused (401).
inline AtOnce at_once(std::size_t count, const std::function<long(std::size_t)> &ask)
{
    std::atomic<int> keys{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        threads.emplace_back([&, k]() {
            const long status = ask(k);
            if (status == 200)
                ++keys;
            else if (status == 401)
                ++refused;
        });
    for (std::thread &thread : threads)
        thread.join();
    return {keys, refused};
}

// Reads what a connect-only handle's server sends until marker has come, the server has
// closed, or 10 s have gone by.
inline std::string receive_until(CURL *curl, const std::string &marker)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.find(marker) == std::string::npos
           && std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        std::size_t got = 0;
        const CURLcode code = curl_easy_recv(curl, buffer, sizeof buffer, &got);
        if (code == CURLE_AGAIN) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (code != CURLE_OK || got == 0)
            break;
        received.append(buffer, got);
    }
    return received;
}

inline void write_file(const std::filesystem::path &file, const std::string &content)
{
    std::ofstream(file, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The configuration's tables, with the database and any further lines given.
inline std::string configuration(const std::string &database, const std::string &more = "")
{
    return "[server]\n"
           "listen = \"127.0.0.1:0\"\n"
           "certificate = \"server.pem\"\n"
           "private_key = \"server.key\"\n"
           "connections = 64\n"
           "\n"
           "[authority]\n"
           "public = \"authority.pub\"\n"
           "key = \"authority.key\"\n"
           "\n"
           "[identities]\n"
           "allow = [\"*@example.org\", \"*@example.org 2027\"]\n"
           "\n"
           "[database]\n"
           "url = \""
           + database + "\"\n" + more;
}

// A configuration's text with the authority's key taken from the PKCS#11 token that uri names
// instead of authority.key.
inline std::string over_token(std::string text, const std::string &uri)
{
    const std::string key = "key = \"authority.key\"";
    return text.replace(text.find(key), key.size(), "pkcs11 = \"" + uri + "\"");
}

// A folder with the authority (authority.key, authority.pub), ca.pem and the server's
// server.pem and server.key, for 127.0.0.1 and localhost. Empty when openssl failed.
inline std::filesystem::path authority_folder()
{
    std::filesystem::path dir =
        known::folder_with("ibs-authority-test", {"authority.key", "authority.pub"});
    const std::vector<std::vector<std::string>> steps = {
        {IBS_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=ibs test CA", "-days", "2"},
        {IBS_OPENSSL, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
        {IBS_OPENSSL, "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
    };
    write_file(dir / "server.ext", "subjectAltName = IP:127.0.0.1, DNS:localhost\n");
    for (const std::vector<std::string> &step : steps)
        if (run_program(step, dir.string()).status != 0)
            return {};
    return dir;
}

// ibs-authority with args, run in folder.
inline Ran run_authority(const std::filesystem::path &folder, std::vector<std::string> args)
{
    args.insert(args.begin(), IBS_AUTHORITY_PATH);
    return run_program(args, folder.string());
}

// A token for id, as token prints it without its line end, or "" when it made none.
inline std::string make_token(const std::filesystem::path &folder, const std::string &id)
{
    const Ran ran = run_authority(folder, {"token", "--config", "authority.toml", "--id", id});
    return ran.status == 0 ? ran.out.substr(0, ran.out.find('\n')) : "";
}

// What an enrolment must leave nowhere at rest or in a log: the token, the passphrase (when
// given) and every line of the user key's PEM but its armour.
inline std::vector<std::string> secrets_of(const std::string &token, const std::string &user_key,
                                           const std::string &passphrase = "")
{
    std::vector<std::string> secrets = {token};
    if (!passphrase.empty())
        secrets.push_back(passphrase);
    std::size_t start = 0;
    for (std::size_t end = user_key.find('\n'); end != std::string::npos;
         start = end + 1, end = user_key.find('\n', start))
        if (end - start >= 16 && user_key.compare(start, 5, "-----") != 0)
            secrets.push_back(user_key.substr(start, end - start));
    EXPECT_GT(secrets.size(), passphrase.empty() ? 2U : 3U) << user_key;
    return secrets;
}

// Holds where (a log, a database's values) to none of secrets.
inline void expect_no_secret(const std::string &where, const std::string &text,
                             const std::vector<std::string> &secrets)
{
    for (const std::string &secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret;
}

// A server that runs, and the address it said it listens on.
struct Server {
    Started started;
    std::string address;  // 127.0.0.1:PORT
    std::string said;     // what it wrote before, should it have failed
};

// Starts ibs-authority serve (or program's) in folder with its configuration file config and
// environment's further variables; address stays empty when it did not say where it listens
// within 10 s.
inline Server start_server(const std::filesystem::path &folder, const std::string &config,
                           const std::vector<std::string> &environment = {},
                           const std::string &program = IBS_AUTHORITY_PATH)
{
    Server server;
    server.started =
        start_program({program, "serve", "--config", config}, folder.string(), environment);
    if (server.started.pid < 0)
        return server;
    (void)close(server.started.in);
    server.started.in = -1;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{server.started.out, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char c = 0;
        if (read(server.started.out, &c, 1) != 1)
            break;
        line += c;
    }
    const std::string prefix = "listening on ";
    if (line.compare(0, prefix.size(), prefix) == 0 && line.back() == '\n')
        server.address = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    server.said = line;
    return server;
}

// Ends it as systemd would, with SIGTERM, and waits for it.
inline Ran stop_server(Server &server)
{
    if (server.started.pid < 0)
        return {};
    (void)kill(server.started.pid, SIGTERM);
    Ran ran = finish_program(server.started);
    server.started.pid = -1;
    return ran;
}

// One HTTP exchange's outcome: libcurl's code, and the answer when there was one.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

inline std::size_t keep_bytes(char *data, std::size_t size, std::size_t count, void *sink)
{
    static_cast<std::string *>(sink)->append(data, size * count);
    return size * count;
}

inline void free_headers(curl_slist *list)
{
    curl_slist_free_all(list);
}

// A request to url (https://ADDRESS/PATH) that trusts the test CA alone. An empty method
// is GET; a body is sent with POST.
struct Request {
    std::string method = "GET";
    std::string body;
    std::vector<std::string> headers;
    long version = CURL_HTTP_VERSION_1_1;
};

inline Reply fetch(const std::string &url, const std::filesystem::path &ca,
                   const Request &request = {})
{
    Reply reply;
    const std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> headers(nullptr, free_headers);
    for (const std::string &header : request.headers)
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    const std::string ca_file = ca.string();
    (void)curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, request.version);
    (void)curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    (void)curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    (void)curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep_bytes);
    (void)curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    (void)curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keep_bytes);
    (void)curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
    if (request.method == "POST") {
        (void)curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
        (void)curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(request.body.size()));
    }
    (void)curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    reply.code = curl_easy_perform(curl.get());
    (void)curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// A test's folder and the servers it started over one database, all stopped at its end.
class AuthorityFolder : public testing::Test {
protected:
    std::filesystem::path dir;
    std::vector<Server> servers;

    // For SetUp: the folder, and authority.toml over database.
    void make_folder(const std::string &database)
    {
        dir = authority_folder();
        ASSERT_FALSE(dir.empty()) << "openssl could not make the certificates";
        write_file(dir / "authority.toml", configuration(database));
    }

    void TearDown() override
    {
        for (Server &server : servers)
            (void)stop_server(server);
        std::filesystem::remove_all(dir);
    }

    [[nodiscard]] Ran run(const std::vector<std::string> &args) const
    {
        return run_authority(dir, args);
    }

    [[nodiscard]] std::string token(const std::string &id) const
    {
        std::string made = make_token(dir, id);
        EXPECT_EQ(made.size(), 26U);
        return made;
    }

    // One more server, with the configuration file config (and as start_server takes them,
    // further variables and another program).
    void serve(const std::string &config = "authority.toml",
               const std::vector<std::string> &environment = {},
               const std::string &program = IBS_AUTHORITY_PATH)
    {
        servers.push_back(start_server(dir, config, environment, program));
        ASSERT_FALSE(servers.back().address.empty()) << servers.back().said;
    }

    // ibs signs a file with the user key and verifies it knowing only the authority's
    // public key and the identity.
    void expect_signs_and_verifies(const std::string &user_key, const std::string &identity) const
    {
        write_file(dir / "user.key", user_key);
        write_file(dir / "note.txt", "signed with a key from the server\n");
        Ran ran = run_program({IBS_PATH, "sign", "--key", "user.key", "note.txt"}, dir.string());
        ASSERT_EQ(ran.status, 0) << ran.err;
        ran = run_program(
            {IBS_PATH, "verify", "--authority", "authority.pub", "--id", identity, "note.txt"},
            dir.string());
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    }

    [[nodiscard]] Reply ask_key(const Server &server, const std::string &identity,
                                const std::string &token_text) const
    {
        return fetch("https://" + server.address + "/v1/keys", dir / "ca.pem",
                     {"POST",
                      nlohmann::json{{"identity", identity}, {"token", token_text}}.dump(),
                      {},
                      CURL_HTTP_VERSION_1_1});
    }
};

}  // namespace authority_test

#endif
