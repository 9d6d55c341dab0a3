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

class OverPostgres : public AuthorityFolder {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(postgres().url.empty()) << postgres().why;
        make_folder(postgres().url);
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
    const Reply issued = ask_key(servers[0], alice, first);
    ASSERT_EQ(issued.status, 200) << issued.body;
    expect_signs_and_verifies(json::parse(issued.body)["user_key"], alice);
    EXPECT_EQ(ask_key(servers[0], alice, first).status, 401);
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
            const long status = ask_key(servers[k % 2], alice, shared).status;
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
    const Reply refused = ask_key(servers[0], alice, kept);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "{\"error\":\"the database is unavailable\"}\n");
    ASSERT_TRUE(restart_postgres(postgres()));
    EXPECT_EQ(health(servers[0]), 200);
    EXPECT_EQ(ask_key(servers[0], alice, kept).status, 200);
}

}  // namespace
