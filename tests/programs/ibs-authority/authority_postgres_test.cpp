// ibs-authority over a PostgreSQL of the tests' own (initdb, a Unix socket alone): a key
// that ibs verifies, one token used at once through two instances that share the database,
// and a database that goes away and comes back.

#include "tests/support/authority_server.h"
#include "tests/support/postgres_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace authority_test;
using json = nlohmann::json;

const std::string alice = "alice@example.org 2027";

// The one PostgreSQL of the program, started before its first test and stopped after its
// last.
Postgres &postgres()
{
    static Postgres running;
    return running;
}

class PostgresEnvironment : public testing::Environment {
public:
    void SetUp() override { postgres() = start_postgres(); }
    void TearDown() override { stop_postgres(postgres()); }
};

const testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new PostgresEnvironment);

class OverPostgres : public testing::Test {
protected:
    std::filesystem::path dir;
    std::vector<Server> servers;

    void SetUp() override
    {
        ASSERT_FALSE(postgres().url.empty()) << postgres().why;
        dir = authority_folder();
        ASSERT_FALSE(dir.empty()) << "openssl could not make the certificates";
        write_file(dir / "authority.toml", configuration(postgres().url));
    }

    void TearDown() override
    {
        for (Server &server : servers)
            (void)stop_server(server);
        std::filesystem::remove_all(dir);
    }

    [[nodiscard]] Ran run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), IBS_AUTHORITY_PATH);
        return run_program(args, dir.string());
    }

    [[nodiscard]] std::string token(const std::string &id) const
    {
        const Ran ran = run({"token", "--config", "authority.toml", "--id", id});
        EXPECT_EQ(ran.status, 0) << ran.err;
        return ran.out.substr(0, ran.out.find('\n'));
    }

    void serve()
    {
        servers.push_back(start_server(dir, "authority.toml"));
        ASSERT_FALSE(servers.back().address.empty()) << servers.back().said;
    }

    [[nodiscard]] Reply ask_key(const Server &server, const std::string &token_text) const
    {
        return fetch("https://" + server.address + "/v1/keys", dir / "ca.pem",
                     {"POST",
                      json{{"identity", alice}, {"token", token_text}}.dump(),
                      {},
                      CURL_HTTP_VERSION_1_1});
    }

    [[nodiscard]] long health(const Server &server) const
    {
        return fetch("https://" + server.address + "/v1/health", dir / "ca.pem").status;
    }

    // The log's rows for alice.
    [[nodiscard]] long logged() const
    {
        const Ran ran = run({"log", "--config", "authority.toml", "--id", alice});
        EXPECT_EQ(ran.status, 0) << ran.err;
        return std::count(ran.out.begin(), ran.out.end(), '\n');
    }
};

TEST_F(OverPostgres, IssuesAKeyThatIbsVerifies)
{
    const long before = logged();
    const std::string first = token(alice);
    serve();
    const Reply issued = ask_key(servers[0], first);
    ASSERT_EQ(issued.status, 200) << issued.body;
    write_file(dir / "alice.key", json::parse(issued.body)["user_key"]);
    write_file(dir / "note.txt", "signed with a key from the server\n");
    Ran ran = run_program({IBS_PATH, "sign", "--key", "alice.key", "note.txt"}, dir.string());
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran =
        run_program({IBS_PATH, "verify", "--authority", "authority.pub", "--id", alice, "note.txt"},
                    dir.string());
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ask_key(servers[0], first).status, 401);
    EXPECT_EQ(logged(), before + 1);
}

// Two instances over one database: of 16 requests that use one token at once, half through
// each, exactly one gets a key.
TEST_F(OverPostgres, TwoInstancesGiveOneKeyForOneToken)
{
    const long before = logged();
    const std::string shared = token(alice);
    serve();
    serve();
    std::atomic<int> keys{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    threads.reserve(16);
    for (std::size_t k = 0; k < 16; ++k)
        threads.emplace_back([&, k]() {
            const long status = ask_key(servers[k % 2], shared).status;
            if (status == 200)
                ++keys;
            else if (status == 401)
                ++refused;
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(refused, 15);
    EXPECT_EQ(logged(), before + 1);
}

// A database that goes away is 503, and nothing spent; once it is back, the server goes on
// by itself.
TEST_F(OverPostgres, DatabaseThatGoesAwayIsUnavailableUntilBack)
{
    const std::string kept = token(alice);
    serve();
    ASSERT_EQ(health(servers[0]), 200);
    stop_postgres(postgres(), false);
    EXPECT_EQ(health(servers[0]), 503);
    const Reply refused = ask_key(servers[0], kept);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "{\"error\":\"the database is unavailable\"}\n");
    ASSERT_TRUE(restart_postgres(postgres()));
    EXPECT_EQ(health(servers[0]), 200);
    EXPECT_EQ(ask_key(servers[0], kept).status, 200);
}

}  // namespace
