// ibs-authority over a PostgreSQL of the tests' own (initdb, a Unix socket alone): a key
// that ibs verifies and no table holds, one token used at once through two instances that share the
// database, a database that goes away and comes back, and many clients through two instances: each
// key a client received valid and logged once, under load, with PostgreSQL stopped halfway or an
// instance killed, and no key where the commit fails. Many clients through two instances over the
// authority's key in a SoftHSM token too, where softhsm2 is installed.

#include "tests/support/authority_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/smtp_server.h"
#include "tests/support/softhsm_token.h"

#include <gtest/gtest.h>
#include <ibs.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace authority_test;
using json = nlohmann::json;

// The limit on an address, above what a test's clients ask in a minute.
const std::string unlimited = "\n[limits]\nrequests_per_address_per_minute = 100000\n";

// One identity's enrolment by a client, and what came of it.
struct Enrolment {
    std::string identity;
    std::string token;
    long status = 0;           // the last answer's; 0 for none
    bool unavailable = false;  // a try before it was answered 503, or not at all
    std::string user_key;
};

// What a user key's text holds: whether ibs reads it as a key (which checks g^e = I) of
// identity under the known answers' authority.
bool is_user_key_of(const std::string &pem, const std::string &identity)
{
    ibs_user_key *read = nullptr;
    ibs_error error{};
    const ibs_status status = ibs_user_key_read(reinterpret_cast<const uint8_t *>(pem.data()),
                                                pem.size(), nullptr, 0, &read, &error);
    const std::unique_ptr<ibs_user_key, void (*)(ibs_user_key *)> key(read, ibs_user_key_free);
    if (status != IBS_OK)
        return false;
    std::size_t size = 0;
    const char *id = ibs_user_key_identity(key.get(), &size);
    uint8_t fingerprint[IBS_FINGERPRINT_BYTES] = {};
    ibs_user_key_authority(key.get(), fingerprint);
    std::string hex;
    for (const uint8_t byte : fingerprint) {
        char two[3] = {};
        (void)std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return std::string(id, size) == identity && hex == vectors_fingerprint;
}

// Waits until count is at least at_least, for at most 20 s.
void wait_for(const std::atomic<int> &count, int at_least)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count < at_least && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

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

    // count enrolments of identities PREFIX-K@example.org, a token each.
    [[nodiscard]] std::vector<Enrolment> enrolments(const std::string &prefix,
                                                    std::size_t count) const
    {
        // Made by four at once: each is a process of its own, and most of its time its start.
        std::vector<Enrolment> made(count);
        std::vector<std::thread> makers;
        makers.reserve(4);
        for (std::size_t first = 0; first < 4; ++first)
            makers.emplace_back([&, first]() {
                for (std::size_t k = first; k < count; k += 4) {
                    made[k].identity = prefix + "-" + std::to_string(k) + "@example.org";
                    made[k].token = make_token(dir, made[k].identity);
                }
            });
        for (std::thread &maker : makers)
            maker.join();
        return made;
    }

    // One enrolment, tried through the instances in turn while it is unavailable (503, or
    // no answer) and time is left.
    void enrol_one(Enrolment &one, std::size_t k, std::chrono::steady_clock::time_point deadline,
                   std::atomic<int> &keys, std::atomic<int> &unavailable) const
    {
        for (std::size_t attempt = 0;
             (one.status == 0 || one.status == 503) && std::chrono::steady_clock::now() < deadline;
             ++attempt) {
            if (one.status != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const Reply reply =
                ask_key(servers[(k + attempt) % servers.size()], one.identity, one.token);
            // An answer cut off by a killed instance (its status line read, its body not)
            // gave no key: it is a lost answer, as no answer is.
            one.status = reply.code == CURLE_OK ? reply.status : 0;
            if (one.status == 200) {
                one.user_key = json::parse(reply.body)["user_key"];
                ++keys;
            } else if (one.status == 503 || one.status == 0) {
                one.unavailable = true;
                ++unavailable;
            }
        }
    }

    // clients threads take the enrolments in turn, each tried until it is answered other
    // than 503 (within 30 s), alternating between the servers; keys counts the keys given.
    void enrol(std::vector<Enrolment> &all, std::size_t clients, std::atomic<int> &keys,
               std::atomic<int> &unavailable) const
    {
        std::atomic<std::size_t> next{0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<std::thread> threads;
        threads.reserve(clients);
        for (std::size_t client = 0; client < clients; ++client)
            threads.emplace_back([&]() {
                for (std::size_t k = next++; k < all.size(); k = next++)
                    enrol_one(all[k], k, deadline, keys, unavailable);
            });
        for (std::thread &thread : threads)
            thread.join();
    }

    struct Loaded {
        std::vector<Enrolment> all;
        int keys;
        int unavailable;
    };

    // Two instances over the one database, and 16 clients that enrol 128 identities PREFIX-K
    // through them; once 8 have their keys, fault runs beside them (given the counts of keys
    // and of tries that failed).
    Loaded
    under_load(const std::string &prefix,
               const std::function<void(const std::atomic<int> &, const std::atomic<int> &)> &fault)
    {
        write_file(dir / "authority.toml", configuration(postgres().url, unlimited));
        Loaded loaded{enrolments(prefix, 128), 0, 0};
        serve();
        serve();
        std::atomic<int> keys{0};
        std::atomic<int> unavailable{0};
        std::thread load([&]() { enrol(loaded.all, 16, keys, unavailable); });
        wait_for(keys, 8);
        fault(keys, unavailable);
        load.join();
        loaded.keys = keys;
        loaded.unavailable = unavailable;
        return loaded;
    }

    // Every key that a client received is a valid key of its identity and has its one row;
    // an enrolment without a key lost its answer to a fault, the token spent at most once.
    void expect_each_key_logged(const std::vector<Enrolment> &all) const
    {
        const Ran ran = run({"log", "--config", "authority.toml", "--json"});
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::map<std::string, int> rows;
        std::size_t start = 0;
        for (std::size_t end = ran.out.find('\n'); end != std::string::npos;
             start = end + 1, end = ran.out.find('\n', start))
            ++rows[json::parse(ran.out.substr(start, end - start))["identity"]];
        for (const Enrolment &one : all) {
            if (one.status == 200) {
                EXPECT_TRUE(is_user_key_of(one.user_key, one.identity)) << one.identity;
                EXPECT_EQ(rows[one.identity], 1) << one.identity;
            } else {
                EXPECT_EQ(one.status, 401) << one.identity;
                EXPECT_TRUE(one.unavailable) << one.identity;
                EXPECT_LE(rows[one.identity], 1) << one.identity;
            }
        }
    }

    // 16 clients make count enrolments of PREFIX-K through two instances of authority.toml:
    // count keys, each its identity's, and count rows.
    void many_clients(const std::string &prefix, std::size_t count)
    {
        std::vector<Enrolment> all = enrolments(prefix, count);
        serve();
        serve();
        std::atomic<int> keys{0};
        std::atomic<int> unavailable{0};
        enrol(all, 16, keys, unavailable);
        EXPECT_EQ(keys, static_cast<int>(count));
        EXPECT_EQ(unavailable, 0);
        expect_each_key_logged(all);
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
    const std::string user_key = json::parse(issued.body)["user_key"];
    expect_signs_and_verifies(user_key, alice);
    EXPECT_EQ(ask_key(servers[0], alice, first).status, 401);
    EXPECT_EQ(logged(), before + 1);
    // Neither the token nor the key in the request log or in any table's values.
    const std::vector<std::string> secrets = secrets_of(first, user_key);
    const Ran ended = stop_server(servers[0]);
    expect_no_secret("the request log", ended.err, secrets);
    const Ran dumped = run_postgres_client(postgres(), "pg_dump", "postgres", {"--data-only"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_NE(dumped.out.find("COPY public.tokens"), std::string::npos) << dumped.out;
    expect_no_secret("the database's values", dumped.out, secrets);
}

// Two instances over one database: of 16 requests that use one token at once, half through
// each, exactly one gets a key.
TEST_F(OverPostgres, TwoInstancesGiveOneKeyForOneToken)
{
    const long before = logged();
    const std::string shared = token(alice);
    serve();
    serve();
    const AtOnce answered =
        at_once(16, [&](std::size_t k) { return ask_key(servers[k % 2], alice, shared).status; });
    EXPECT_EQ(answered.keys, 1);
    EXPECT_EQ(answered.refused, 15);
    EXPECT_EQ(logged(), before + 1);
}

// The email method over two instances that share the database and the codes' key: of 8
// requests that use one mailed code at once, half through each, exactly one gets a key.
TEST_F(OverPostgres, TwoInstancesGiveOneKeyForOneCode)
{
    smtp_test::SmtpServer smtp = smtp_test::start_smtp(dir / "mail");
    ASSERT_NE(smtp.port, 0) << "aiosmtpd did not start";
    write_file(dir / "email.toml",
               configuration(postgres().url,
                             "\n[email]\nsmtp = \"smtp://127.0.0.1:" + std::to_string(smtp.port)
                                 + "\"\nfrom = \"keys@example.org\"\ncode_valid = "
                                   "\"10m\"\n"));
    serve("email.toml");
    serve("email.toml");
    const std::string carol = "carol@example.org";
    const Reply sent = fetch("https://" + servers[0].address + "/v1/codes", dir / "ca.pem",
                             {"POST", json{{"identity", carol}}.dump(), {}, CURL_HTTP_VERSION_1_1});
    ASSERT_EQ(sent.status, 202) << sent.body;
    const std::vector<std::string> mails = smtp_test::messages(smtp);
    ASSERT_EQ(mails.size(), 1U);
    const std::string code = smtp_test::code_in(mails[0]);
    const AtOnce answered = at_once(8, [&](std::size_t k) {
        return fetch("https://" + servers[k % 2].address + "/v1/keys", dir / "ca.pem",
                     {"POST",
                      json{{"identity", carol}, {"code", code}}.dump(),
                      {},
                      CURL_HTTP_VERSION_1_1})
            .status;
    });
    EXPECT_EQ(answered.keys, 1);
    EXPECT_EQ(answered.refused, 7);
    smtp_test::stop_smtp(smtp);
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

TEST_F(OverPostgres, ManyClientsThroughTwoInstancesEachKeyLoggedOnce)
{
    write_file(dir / "authority.toml", configuration(postgres().url, unlimited));
    many_clients("load", 400);
}

// The same with the authority's key in a token, which each instance's workers share, fewer:
// each key is the token's g, one at a time in each instance.
TEST_F(OverPostgres, ManyClientsThroughTwoInstancesOverTheToken)
{
    if (!softhsm::here())
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_TRUE(softhsm::make(dir / "softhsm")) << "the token could not be made";
    write_file(dir / "authority.toml", over_token(configuration(postgres().url, unlimited),
                                                  softhsm::uri("ca", "softhsm/pin")));
    many_clients("token", 128);
}

// PostgreSQL stopped under load: 503 and no key without its row; started again on the same
// socket, the instances go on by themselves.
TEST_F(OverPostgres, DatabaseStoppedUnderLoadLosesNoRow)
{
    bool restarted = false;
    int before = 0;
    const Loaded loaded =
        under_load("stopped", [&](const std::atomic<int> &keys, const std::atomic<int> &failed) {
            stop_postgres(postgres(), false);
            wait_for(failed, 16);
            before = keys;
            restarted = restart_postgres(postgres());
        });
    ASSERT_TRUE(restarted);
    EXPECT_GE(loaded.unavailable, 16);
    EXPECT_GT(loaded.keys, before);
    expect_each_key_logged(loaded.all);
    EXPECT_EQ(health(servers[0]), 200);
    EXPECT_EQ(health(servers[1]), 200);
}

// An instance killed under load (SIGKILL) loses no row of a key that it answered; its
// clients go on through the other.
TEST_F(OverPostgres, InstanceKilledUnderLoadLosesNoRow)
{
    const Loaded loaded =
        under_load("killed", [&](const std::atomic<int> &, const std::atomic<int> &) {
            (void)kill(servers[0].started.pid, SIGKILL);
            (void)finish_program(servers[0].started);
            servers[0].started.pid = -1;
        });
    EXPECT_GT(loaded.unavailable, 0);
    expect_each_key_logged(loaded.all);
}

// A commit that PostgreSQL refuses (a deferred constraint on the log, checked at the commit)
// is 503 and no key, and leaves the token unspent and no row.
TEST_F(OverPostgres, FailedCommitGivesNoKey)
{
    const std::string name = "commit_refused";
    Ran ran = run_sql(postgres(), "postgres", "CREATE DATABASE " + name);
    ASSERT_EQ(ran.status, 0) << ran.err;
    write_file(dir / "authority.toml", configuration(database_url(postgres(), name)));
    ran = run({"check", "--config", "authority.toml"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    ran = run_sql(postgres(), name,
                  "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
                  " $$BEGIN RAISE EXCEPTION 'refused at the commit'; END$$;"
                  " CREATE CONSTRAINT TRIGGER refuse AFTER INSERT ON log DEFERRABLE INITIALLY"
                  " DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse()");
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string kept = token(alice);
    serve();
    const Reply refused = ask_key(servers[0], alice, kept);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "{\"error\":\"the database is unavailable\"}\n");
    EXPECT_EQ(logged(), 0);
    ran = run_sql(postgres(), name, "DROP TRIGGER refuse ON log");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ask_key(servers[0], alice, kept).status, 200);
    EXPECT_EQ(logged(), 1);
}

}  // namespace
