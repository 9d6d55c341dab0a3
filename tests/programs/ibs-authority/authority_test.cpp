// ibs-authority as a process: its configuration's errors, token, log and check, and serve
// over SQLite, driven by libcurl: a key that ibs signs with and verifies, the answers to
// bad requests (each with the server still answering after it), one token used at once by
// many, the limit on an address and the end on SIGTERM.

#include "tests/support/authority_server.h"
#include "tests/support/row_name.h"
#include "tests/support/smtp_server.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace authority_test;
using json = nlohmann::json;

// Fixture that gives each test its own folder, configuration and SQLite database, with helpers
// that talk to the server started last. They read servers.back(), so a test must call serve()
// before url(), ask_key() or expect_answering(); use_encrypted_key() and expire_tokens() work on
// files instead and need no server.
class AuthorityServer : public AuthorityFolder {
protected:
    // The database path is relative, and the tests open the same file as dir / "ibs.db". So the
    // program has to resolve it against this folder, or the direct SQLite checks would look at
    // another database.
    void SetUp() override { make_folder("sqlite:ibs.db"); }

    // The address already holds host and port, so scheme and path are all that is added. The
    // scheme can be changed so that a test can speak plain HTTP to the TLS port.
    [[nodiscard]] std::string url(const std::string &path,
                                  const std::string &scheme = "https") const
    {
        return scheme + "://" + servers.back().address + path;
    }

    // Of the last server started.
    [[nodiscard]] Reply ask_key(const std::string &identity, const std::string &token_text) const
    {
        // The base's name is qualified because this two-argument overload hides it: an unqualified
        // call with three arguments would not compile.
        return AuthorityFolder::ask_key(servers.back(), identity, token_text);
    }

    // Used after a bad or unusual request to show that the process survived it. The health answer
    // covers the database as well as the server, and the body is compared whole, down to its final
    // newline.
    void expect_answering() const
    {
        const Reply health = fetch(url("/v1/health"), dir / "ca.pem");
        EXPECT_EQ(health.status, 200) << health.body;
        EXPECT_EQ(health.body, R"({"authority":"ok","database":"ok"})"
                               "\n");
    }

    // authority.toml with the authority's key encrypted, read with its passphrase file.
    void use_encrypted_key() const
    {
        std::string text = configuration("sqlite:ibs.db");
        // The 21 is the length of key = "authority.key" with its quotes. The private_key line of
        // [server] does not match, since its value differs. If the text were not found, replace()
        // would throw on npos rather than write an unchanged file.
        text.replace(text.find("key = \"authority.key\""), 21,
                     "key = \"" IBS_TEST_KEYS
                     "/authority-openssl.key\"\npassphrase_file = \"" IBS_TEST_KEYS
                     "/openssl.pass\"");
        write_file(dir / "authority.toml", text);
    }

    // The token's row made expired, as time would make it.
    void expire_tokens() const
    {
        sqlite3 *database = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "ibs.db").c_str(), &database), SQLITE_OK);
        // There is no WHERE, so every token in the folder's database expires, not just the newest.
        EXPECT_EQ(
            sqlite3_exec(database, "UPDATE tokens SET expires = 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
        (void)sqlite3_close(database);
    }
};

// --- The configuration's errors: one line naming the key, exit 2, before anything listens.

struct ConfigurationRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // Must occur in the good configuration, and its first occurrence is the one replaced, so it
    // has to be long enough to pick the intended line.
    const char *from;  // replaced in the good configuration by to
    const char *to;
    // Sought as a part of the output straight after "ibs-authority: ". Where it ends in a colon
    // and a space, the rest of the reason comes from a library or the system and is left open.
    const char *said;  // in the one line
};

// Each row breaks one thing in a configuration that is otherwise good. A new table goes in front
// of [database] and the header is written again after it, because in TOML a key belongs to the
// last header above it; otherwise the database's url would land in the new table. Rows that name a
// file use paths relative to the test's folder, apart from the keys under the IBS_ macros. The
// encrypted key without a passphrase file counts on run() giving the process no terminal.
const ConfigurationRow configuration_rows[] = {
    {"unknown_key", "connections = 64", "connections = 64\ncolour = \"blue\"",
     "authority.toml: server.colour: no such key"},
    {"unknown_table", "[database]", "[extra]\nthing = 1\n[database]",
     "authority.toml: extra: no such table"},
    {"wrong_type", "listen = \"127.0.0.1:0\"", "listen = 8443",
     "authority.toml: server.listen: must be a string"},
    {"array_of_other_types", R"(allow = ["*@example.org", "*@example.org 2027"])", "allow = [1]",
     "authority.toml: identities.allow: must be an array of strings"},
    {"missing_key", "certificate = \"server.pem\"\n", "",
     "authority.toml: server.certificate: is missing"},
    {"listen_without_port", "127.0.0.1:0", "127.0.0.1",
     "authority.toml: server.listen: must be HOST:PORT"},
    {"connections_zero", "connections = 64", "connections = 0",
     "authority.toml: server.connections: must be between 1 and 4096"},
    {"unreadable_certificate", "certificate = \"server.pem\"", "certificate = \"missing.pem\"",
     "authority.toml: server.certificate: missing.pem: "},
    {"certificate_not_pem", "certificate = \"server.pem\"", "certificate = \"authority.pub\"",
     "authority.toml: server.certificate: authority.pub: not a PEM certificate"},
    {"key_not_the_certificates", "private_key = \"server.key\"", "private_key = \"ca.key\"",
     "authority.toml: server.private_key: ca.key is not the key of server.certificate"},
    {"unreadable_key", "key = \"authority.key\"", "key = \"nothing.key\"",
     "authority.toml: authority.key: nothing.key: "},
    {"key_not_publics", "public = \"authority.pub\"",
     "public = \"" IBS_GIT_TEST_KEYS "/other.pub\"",
     "authority.toml: authority.key: authority.key is not the key of authority.public's authority"},
    {"encrypted_key_no_terminal", "key = \"authority.key\"",
     "key = \"" IBS_TEST_KEYS "/authority-openssl.key\"",
     "authority.toml: authority.key: it is encrypted, and there is no terminal to ask for its "
     "passphrase"},
    {"wrong_passphrase", "key = \"authority.key\"",
     "key = \"" IBS_TEST_KEYS "/authority-openssl.key\"\npassphrase_file = \"authority.pub\"",
     "authority.toml: authority.key: " IBS_TEST_KEYS "/authority-openssl.key: cannot decrypt it"},
    {"unreadable_passphrase_file", "key = \"authority.key\"",
     "key = \"" IBS_TEST_KEYS "/authority-openssl.key\"\npassphrase_file = \"nothing.pass\"",
     "authority.toml: authority.passphrase_file: nothing.pass: "},
    {"allow_breaks_the_rules", "\"*@example.org 2027\"]", "\"*@example.org \"]",
     "authority.toml: identities.allow: *@example.org : "},
    {"database_unreachable", "sqlite:ibs.db", "sqlite:no/such/folder/ibs.db",
     "authority.toml: database.url: cannot use the database: "},
    {"postgres_unreachable", "sqlite:ibs.db", "postgresql://127.0.0.1:1/ibs",
     "authority.toml: database.url: cannot use the database: "},
    {"database_of_another_kind", "sqlite:ibs.db", "mysql://localhost/ibs",
     "authority.toml: database.url: must be sqlite:PATH or a postgresql:// URI"},
    {"email_key_missing", "[database]", "[email]\nsmtp = \"smtp://127.0.0.1:2525\"\n[database]",
     "authority.toml: email.from: is missing"},
    {"email_not_smtp", "[database]",
     "[email]\nsmtp = \"http://127.0.0.1:2525\"\nfrom = \"keys@example.org\"\ncode_valid = "
     "\"10m\"\n[database]",
     "authority.toml: email.smtp: must be an smtp:// or smtps:// URL"},
    {"email_from_not_an_address", "[database]",
     "[email]\nsmtp = \"smtp://127.0.0.1:2525\"\nfrom = \"keys\"\ncode_valid = \"10m\"\n[database]",
     "authority.toml: email.from: must be an address"},
    {"email_code_valid_not_a_duration", "[database]",
     "[email]\nsmtp = \"smtp://127.0.0.1:2525\"\nfrom = \"keys@example.org\"\ncode_valid = "
     "\"10s\"\n[database]",
     "authority.toml: email.code_valid: must be a duration"},
    {"email_code_key_unmakeable", "[database]",
     "[email]\nsmtp = \"smtp://127.0.0.1:2525\"\nfrom = \"keys@example.org\"\ncode_valid = "
     "\"10m\"\ncode_key = \"no/such/folder/codes.key\"\n[database]",
     "authority.toml: email.code_key: no/such/folder/codes.key: cannot make it"},
    {"email_code_key_unreadable", "[database]",
     "[email]\nsmtp = \"smtp://127.0.0.1:2525\"\nfrom = \"keys@example.org\"\ncode_valid = "
     "\"10m\"\ncode_key = \".\"\n[database]",
     "authority.toml: email.code_key: .: "},
    {"pkcs11_key", "key = \"authority.key\"", "pkcs11 = \"pkcs11:token=ca\"",
     "authority.toml: authority.pkcs11: "},
    {"key_and_pkcs11", "key = \"authority.key\"",
     "key = \"authority.key\"\npkcs11 = \"pkcs11:token=ca\"",
     "authority.toml: authority.key: give either authority.key or authority.pkcs11"},
    {"neither_key_nor_pkcs11", "key = \"authority.key\"\n", "",
     "authority.toml: authority.key: give either authority.key or authority.pkcs11"},
    {"pkcs11_with_passphrase_file", "key = \"authority.key\"",
     "pkcs11 = \"pkcs11:token=ca\"\npassphrase_file = \"pass\"",
     "authority.toml: authority.passphrase_file: is for authority.key"},
    {"not_toml", "[server]", "[server", "authority.toml: line 1: "},
};

// Joins the folder fixture to a row, so every row starts from a fresh folder and database.
class ConfigurationErrors : public AuthorityServer,
                            public testing::WithParamInterface<ConfigurationRow> {};

// Runs the same broken file through check and serve, which must agree: a configuration that check
// refuses must not get a server listening, and both must give the same reason.
TEST_P(ConfigurationErrors, StopServeAndCheckWithOneLine)
{
    const ConfigurationRow &row = GetParam();
    std::string text = configuration("sqlite:ibs.db");
    const std::size_t at = text.find(row.from);
    // Catches a row whose text no longer occurs in the configuration. Without it, replace() would
    // throw out_of_range, which says less about what went wrong.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::string(row.from).size(), row.to);
    write_file(dir / "authority.toml", text);
    for (const char *command : {"check", "serve"}) {
        const Ran ran = run({command, "--config", "authority.toml"});
        EXPECT_EQ(ran.status, 2) << command;
        EXPECT_EQ(ran.out, "") << command;
        // Exactly one newline means one line: a second message, or a reason that itself spans
        // lines, fails here.
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
        EXPECT_NE(ran.err.find(std::string("ibs-authority: ") + row.said), std::string::npos)
            << command << ": " << ran.err;
    }
}

// GoogleTest needs test names that are unique in the suite and made of letters, digits and
// underscores alone, so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Rows, ConfigurationErrors, testing::ValuesIn(configuration_rows),
                         RowName());

// A port that another has is one line too, after check found nothing wrong.
TEST_F(AuthorityServer, PortInUseIsOneLine)
{
    // Port 0 lets the system choose a free port, and the address in servers.back() then holds the
    // real one, which is what the second configuration asks for.
    serve();
    std::string taken = configuration("sqlite:ibs.db");
    taken.replace(taken.find("127.0.0.1:0"), 11, servers.back().address);
    write_file(dir / "taken.toml", taken);
    const Ran ran = run({"serve", "--config", "taken.toml"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    // Compared with 0 and not with npos: the message must begin the output. The system's own
    // reason may follow the address.
    EXPECT_EQ(ran.err.find("ibs-authority: taken.toml: server.listen: cannot listen on "
                           + servers.back().address),
              0U)
        << ran.err;
}

TEST_F(AuthorityServer, CheckPrintsTheAuthorityAndReady)
{
    const Ran ran = run({"check", "--config", "authority.toml"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The whole output is compared, so anything extra on standard output fails, such as a warning
    // printed before the fingerprint.
    EXPECT_EQ(ran.out, vectors_fingerprint + "\nready\n");
}

TEST_F(AuthorityServer, EncryptedKeyReadWithItsPassphraseFile)
{
    // The public key in the configuration is unchanged, and the expected fingerprint is the one of
    // the unencrypted test, so the encrypted file must hold the same authority key.
    use_encrypted_key();
    const Ran ran = run({"check", "--config", "authority.toml"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, vectors_fingerprint + "\nready\n");
}

// A database whose tables a later version made is left alone.
TEST_F(AuthorityServer, DatabaseOfALaterSchemaIsRefused)
{
    sqlite3 *database = nullptr;
    // sqlite3_open creates the file if there is none. This has to come before the program first
    // uses the folder, or CREATE TABLE would fail on a schema_version table that is already there.
    ASSERT_EQ(sqlite3_open((dir / "ibs.db").c_str(), &database), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database,
                           "CREATE TABLE schema_version (version INTEGER NOT NULL);"
                           " INSERT INTO schema_version VALUES (3)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    (void)sqlite3_close(database);
    const Ran ran = run({"check", "--config", "authority.toml"});
    EXPECT_EQ(ran.status, 2);
    // Compared whole, since no part of this message comes from the system: it must name the
    // version found, 3, and end there.
    EXPECT_EQ(ran.err, "ibs-authority: authority.toml: database.url: cannot use the database: its "
                       "tables are of schema version 3, which this ibs-authority does not know\n");
}

// A database of the first version, before the email method's counts, gains their table.
TEST_F(AuthorityServer, DatabaseOfTheFirstSchemaIsMigrated)
{
    // This first check creates the current tables, which the next statements then cut back to what
    // version 1 had.
    ASSERT_EQ(run({"check", "--config", "authority.toml"}).status, 0);
    sqlite3 *database = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "ibs.db").c_str(), &database), SQLITE_OK);
    // Both changes are needed to imitate an old database: the table must be gone, and the version
    // must say 1, as the program would otherwise have no sign that there is something to add.
    EXPECT_EQ(sqlite3_exec(database, "DROP TABLE code_sends; UPDATE schema_version SET version = 1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The connection above stays open meanwhile. It holds no lock, because sqlite3_exec has
    // finished its statements and each was committed on its own, so the program can still change
    // the schema.
    const Ran ran = run({"check", "--config", "authority.toml"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Succeeds on an empty table too: what it proves is that the table and its count column exist,
    // since SQLite refuses to prepare the statement otherwise.
    EXPECT_EQ(sqlite3_exec(database, "SELECT count FROM code_sends", nullptr, nullptr, nullptr),
              SQLITE_OK);
    (void)sqlite3_close(database);
}

// Every value of every table of the SQLite database file, a line each.
std::string every_value(const std::filesystem::path &file)
{
    sqlite3 *database = nullptr;
    std::string values;
    // Opened read-only so that a wrong path fails: plain sqlite3_open would create an empty
    // database, and a search for secrets in it would pass. The handle is closed even on failure,
    // as SQLite may have allocated one.
    if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        (void)sqlite3_close(database);
        ADD_FAILURE() << "cannot open " << file;
        return values;
    }
    // It captures nothing, so it converts to the C function pointer that sqlite3_exec takes, and
    // the string to fill comes in through the void pointer. SQLite hands over each value as text,
    // or a null pointer for NULL, which becomes an empty line here.
    const auto keep = [](void *sink, int count, char **row, char ** /*names*/) {
        for (int k = 0; k < count; ++k)
            *static_cast<std::string *>(sink) +=
                std::string(row[k] == nullptr ? "" : row[k]) + "\n";
        // Anything but 0 would make sqlite3_exec stop with SQLITE_ABORT after the first row.
        return 0;
    };
    std::string tables;
    EXPECT_EQ(sqlite3_exec(database, "SELECT name FROM sqlite_master WHERE type = 'table'", keep,
                           &tables, nullptr),
              SQLITE_OK);
    std::size_t start = 0;
    // Takes one name per newline. With "tokens\nlog\n", end is 6 and gives tokens, then start is 7
    // and end 10 give log; the next search finds no newline and the loop ends.
    for (std::size_t end = tables.find('\n'); end != std::string::npos;
         start = end + 1, end = tables.find('\n', start)) {
        // Quoted as an identifier, so that a table whose name is an SQL keyword can be read too.
        const std::string select = "SELECT * FROM \"" + tables.substr(start, end - start) + "\"";
        EXPECT_EQ(sqlite3_exec(database, select.c_str(), keep, &values, nullptr), SQLITE_OK);
    }
    // Guards the callers' searches: if the expected tables were not listed, finding no secret
    // would prove nothing.
    EXPECT_NE(tables.find("tokens\n"), std::string::npos) << tables;
    EXPECT_NE(tables.find("log\n"), std::string::npos) << tables;
    (void)sqlite3_close(database);
    return values;
}

// A key issued from an encrypted authority key: its token, its PEM and the key's passphrase
// are in no value of the database, nor in its files, nor in the request log; and the server
// dumps no core.
TEST_F(AuthorityServer, NoSecretAtRestInTheLogOrInACore)
{
    use_encrypted_key();
    // The file ends its passphrase with a newline, which is not part of the secret. Left in, the
    // search would look for passphrase and newline together and could pass over the passphrase
    // alone.
    std::string passphrase = read_file(IBS_TEST_KEYS "/openssl.pass");
    passphrase.resize(passphrase.find('\n'));
    const std::string first = token(alice);
    serve();
    // Read while the server is alive, because it goes by the process id; expect_no_core() needs it
    // again after the server has ended.
    const DumpState state = dump_state(servers.back().started.pid);
    const Reply issued = ask_key(alice, first);
    ASSERT_EQ(issued.status, 200) << issued.body;
    // The issued key is known only from the answer, so the list of secrets is built here and then
    // sought in all three places.
    const std::vector<std::string> secrets =
        secrets_of(first, json::parse(issued.body)["user_key"], passphrase);
    const Ran ended = stop_server(servers.back());
    EXPECT_EQ(ended.status, 0) << ended.err;
    // First shows that the log does hold this request, so that finding no secret in it means
    // something. The search for alice among the database's values does the same for the tables.
    EXPECT_NE(ended.err.find(" POST /v1/keys 200 "), std::string::npos) << ended.err;
    expect_no_secret("the request log", ended.err, secrets);
    const std::string values = every_value(dir / "ibs.db");
    EXPECT_NE(values.find(alice + "\n"), std::string::npos) << values;
    expect_no_secret("the database's values", values, secrets);
    // The raw bytes are searched as well as the rows: SQLite can leave a deleted or rewritten
    // row's bytes in the file, where no SELECT shows them, and recent changes may still be in the
    // write-ahead log.
    expect_no_secret("the database's files",
                     read_file(dir / "ibs.db") + read_file(dir / "ibs.db-wal"), secrets);
    expect_no_core(state);
}

// --- token: what it prints, and what it refuses.

TEST_F(AuthorityServer, TokensAreBase32OfOneUseEach)
{
    std::vector<std::string> made;
    // All are durations that must be accepted, and 30d is the longest; the refusals below take 31d
    // as the first day beyond it.
    for (const char *valid : {"30m", "24h", "7d", "30d"}) {
        const Ran ran =
            run({"token", "--config", "authority.toml", "--id", alice, "--valid", valid});
        ASSERT_EQ(ran.status, 0) << ran.err;
        // A token is 26 characters and the newline makes 27.
        ASSERT_EQ(ran.out.size(), 27U) << ran.out;
        EXPECT_EQ(ran.out.back(), '\n');
        // The first character outside the base32 alphabet must be at index 26, which is the
        // newline. This checks all 26 characters before it in one search.
        EXPECT_EQ(ran.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), 26U) << ran.out;
        made.push_back(ran.out);
    }
    // std::unique drops only neighbours that are equal, so duplicates have to be brought together
    // by sorting first.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
    // Only their hashes are kept.
    const std::string stored = read_file(dir / "ibs.db") + read_file(dir / "ibs.db-wal");
    // Cuts the newline off, since the stored form would not have it and the search would then find
    // nothing whatever was kept.
    for (const std::string &one : made)
        EXPECT_EQ(stored.find(one.substr(0, 26)), std::string::npos);
}

struct TokenRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    std::vector<std::string> args;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *said;
};

// The rows without --valid show that a bad identity is refused with no duration given. Two rows
// sit at the edges of the allowed durations: 0m is too short, and 31d is one day over the 30d that
// TokensAreBase32OfOneUseEach accepts.
const TokenRow token_rows[] = {
    {"outside_allow",
     {"--id", "mallory@example.com"},
     "--id: mallory@example.com is not one that identities.allow lets enrol"},
    {"breaks_the_rules", {"--id", "alice@example.org "}, "--id: "},
    {"over_30_days", {"--id", alice, "--valid", "31d"}, "--valid: 31d is not a duration"},
    {"no_unit", {"--id", alice, "--valid", "60"}, "--valid: 60 is not a duration"},
    {"zero", {"--id", alice, "--valid", "0m"}, "--valid: 0m is not a duration"},
    {"no_id", {}, "token: "},
};

class TokenRefusals : public AuthorityServer, public testing::WithParamInterface<TokenRow> {};

TEST_P(TokenRefusals, ExitTwoWithTheReason)
{
    // The row's arguments follow the common ones, so an empty list leaves a token command without
    // --id.
    std::vector<std::string> args = {"token", "--config", "authority.toml"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Ran ran = run(args);
    EXPECT_EQ(ran.status, 2);
    // Nothing may reach standard output on a refusal, since a caller reads the token from there.
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find(std::string("ibs-authority: ") + GetParam().said), std::string::npos)
        << ran.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenRefusals, testing::ValuesIn(token_rows), RowName());

// --- serve: a key that ibs signs with and verifies with the public key alone, logged.

TEST_F(AuthorityServer, IssuesAKeyThatIbsSignsWithLoggedFirst)
{
    // Made by a separate process before the server starts; the two meet only in the database file.
    const std::string first = token(alice);
    serve();
    const Reply authority = fetch(url("/v1/authority"), dir / "ca.pem");
    ASSERT_EQ(authority.status, 200);
    const json published = json::parse(authority.body);
    EXPECT_EQ(published["fingerprint"], vectors_fingerprint);
    // Compared with the file byte for byte, so clients can save what they are given and use it as
    // the authority's public key.
    EXPECT_EQ(published["public_key"], read_file(dir / "authority.pub"));
    expect_answering();

    const Reply issued = ask_key(alice, first);
    ASSERT_EQ(issued.status, 200) << issued.body;
    // The body carries a private key, so no cache on the way or in the client may keep a copy.
    EXPECT_NE(issued.headers.find("Cache-Control: no-store"), std::string::npos) << issued.headers;
    const json given = json::parse(issued.body);
    // Counts the fields so that one added to the answer by accident fails the test, beyond the
    // three checked here.
    EXPECT_EQ(given.size(), 3U);
    EXPECT_EQ(given["identity"], alice);
    EXPECT_EQ(given["fingerprint"], vectors_fingerprint);
    expect_signs_and_verifies(given["user_key"], alice);

    // Spent by its first use.
    const Reply again = ask_key(alice, first);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.body, "{\"error\":\"the token is not valid\"}\n");

    Ran ran = run({"log", "--config", "authority.toml", "--json"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Two requests were made but one row is expected: the refused second use issued no key and so
    // adds none.
    ASSERT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
    const json row = json::parse(ran.out);
    // Checked on the raw text, because nlohmann::json sorts an object's keys and the parsed row
    // could not show that time comes first. The 9 is the length of the opening brace, the quoted
    // name, the colon and the quote.
    EXPECT_EQ(ran.out.compare(0, 9, "{\"time\":\""), 0) << ran.out;
    EXPECT_EQ(row["identity"], alice);
    EXPECT_EQ(row["method"], "token");
    EXPECT_EQ(row["address"], "127.0.0.1");
    EXPECT_EQ(row["fingerprint"], vectors_fingerprint);
    EXPECT_EQ(std::string(row["time"]).size(), 20U);
    ran = run({"log", "--config", "authority.toml"});
    // The identity stands last because it may contain spaces: the fields before it can then be
    // split off one by one, and the rest of the line is the identity.
    EXPECT_EQ(ran.out, std::string(row["time"]) + " token 127.0.0.1 " + vectors_fingerprint + " "
                           + alice + "\n");
    ran = run({"log", "--config", "authority.toml", "--id", "bob@example.org"});
    EXPECT_EQ(ran.status, 0);
    // A filter that matches nothing is no error: the exit status is 0 and the output is empty.
    EXPECT_EQ(ran.out, "");

    // SIGTERM ends it, and its request log names no token or key.
    const Ran ended = stop_server(servers.back());
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err.find(first), std::string::npos);
    EXPECT_EQ(ended.err.find("PRIVATE KEY"), std::string::npos);
    // The refused use is in the request log as well as the granted one, unlike in the log
    // command's rows, which are for issued keys.
    EXPECT_NE(ended.err.find(" 127.0.0.1 POST /v1/keys 200 " + alice + "\n"), std::string::npos)
        << ended.err;
    EXPECT_NE(ended.err.find(" 127.0.0.1 POST /v1/keys 401 " + alice + "\n"), std::string::npos);
}

// --- Bad requests: each answered with its status and reason, and the server goes on.

enum class Token { good, other_identity, expired, spent, wrong, malformed };

// One request and the answer it must get. The members with defaults come last, so that a row which
// needs no special header, HTTP version or scheme can leave them out.
struct BadRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    const char *method;
    const char *path;
    std::string body;  // TOKEN stands for the row's token
    Token token;
    long status;        // 0: no answer at all
    const char *error;  // the answer's reason, or nullptr for a body not looked at
    // Whole header lines, in the form libcurl takes them.
    std::vector<std::string> headers = {};
    long version = CURL_HTTP_VERSION_1_1;
    const char *scheme = "https";
};

// Must stay above bad_rows: both are built at start-up in the order they are written, and the rows
// copy this string. The identity is the one the tokens are made for, or the expired, spent and
// wrong rows would be refused for another reason.
const std::string alice_token = R"({"identity": "alice@example.org 2027", "token": "TOKEN"})";

// Some rows fix the order of the checks: with the email method off, a code that is not 8 digits or
// an identity that is no email address gets 400, and only a well-formed one gets 404. Sizes sit
// just past their limits: the body is 16 * 1024 + 1 = 16385 bytes, and the long address is 243 +
// 12 = 255 characters, one more than fits in SMTP's 256 with its angle brackets. The http_1_0 row
// is a good request, kept here to show that the old version is served.
const BadRow bad_rows[] = {
    {"not_json", "POST", "/v1/keys", "identity=alice", Token::good, 400,
     "the body is not a JSON object"},
    {"json_array", "POST", "/v1/keys", "[\"alice@example.org\"]", Token::good, 400,
     "the body is not a JSON object"},
    {"identity_a_number", "POST", "/v1/keys", R"({"identity": 7, "token": "TOKEN"})", Token::good,
     400, "identity must be a string"},
    {"token_a_number", "POST", "/v1/keys", R"({"identity": "alice@example.org 2027", "token": 7})",
     Token::good, 400, "token must be a string"},
    {"unknown_field", "POST", "/v1/keys",
     R"({"identity": "alice@example.org 2027", "token": "TOKEN", "admin": "yes"})", Token::good,
     400, "unknown field admin"},
    {"no_identity", "POST", "/v1/keys", R"({"token": "TOKEN"})", Token::good, 400,
     "identity is missing"},
    {"no_token", "POST", "/v1/keys", R"({"identity": "alice@example.org 2027"})", Token::good, 400,
     "give one of token and code"},
    {"identity_breaks_the_rules", "POST", "/v1/keys",
     R"({"identity": "alice@example.org 2027 ", "token": "TOKEN"})", Token::good, 400,
     "identity: begins or ends with white space"},
    {"identity_outside_allow", "POST", "/v1/keys",
     R"({"identity": "mallory@example.com", "token": "TOKEN"})", Token::good, 403,
     "this authority does not enrol that identity"},
    {"code_not_digits", "POST", "/v1/keys",
     R"({"identity": "alice@example.org 2027", "code": "12ab5678"})", Token::good, 400,
     "code must be 8 decimal digits"},
    {"code_method_off", "POST", "/v1/keys",
     R"({"identity": "alice@example.org 2027", "code": "12345678"})", Token::good, 404,
     "the email method is off"},
    {"codes_method_off", "POST", "/v1/codes", R"({"identity": "alice@example.org 2027"})",
     Token::good, 404, "the email method is off"},
    {"codes_not_an_email", "POST", "/v1/codes", R"({"identity": "Alice 2027"})", Token::good, 400,
     "identity: its first word is not an email address, LOCAL@DOMAIN"},
    // Longer than SMTP's path takes.
    {"codes_address_too_long", "POST", "/v1/codes",
     R"({"identity": ")" + std::string(243, 'a') + R"(@example.org"})", Token::good, 400,
     "identity: its first word is not an email address, LOCAL@DOMAIN"},
    {"other_identitys_token", "POST", "/v1/keys",
     R"({"identity": "bob@example.org", "token": "TOKEN"})", Token::good, 401,
     "the token is not valid"},
    {"expired_token", "POST", "/v1/keys", alice_token, Token::expired, 401,
     "the token is not valid"},
    {"spent_token", "POST", "/v1/keys", alice_token, Token::spent, 401, "the token is not valid"},
    {"wrong_token", "POST", "/v1/keys", alice_token, Token::wrong, 401, "the token is not valid"},
    {"malformed_token", "POST", "/v1/keys", alice_token, Token::malformed, 401,
     "the token is not valid"},
    {"body_over_16_kib", "POST", "/v1/keys", std::string(std::size_t{16} * 1024 + 1, ' '),
     Token::good, 413, "the body is over 16 KiB"},
    {"no_such_path", "GET", "/v1/users", "", Token::good, 404, "no such resource"},
    {"wrong_method", "GET", "/v1/keys", "", Token::good, 405, "/v1/keys takes POST alone"},
    {"headers_over_16_kib",
     "GET",
     "/v1/authority",
     "",
     Token::good,
     431,
     nullptr,
     {"X-Padding: " + std::string(std::size_t{17} * 1024, 'a')}},
    {"http_1_0", "GET", "/v1/health", "", Token::good, 200, nullptr, {}, CURL_HTTP_VERSION_1_0},
    {"plain_http_on_the_tls_port",
     "GET",
     "/v1/health",
     "",
     Token::good,
     0,
     nullptr,
     {},
     CURL_HTTP_VERSION_1_1,
     "http"},
};

class BadRequests : public AuthorityServer, public testing::WithParamInterface<BadRow> {};

// Prepares the row's token, sends the request, compares the answer and then proves two things
// about what is left: the server still answers, and a refusal has not used up a good token.
TEST_P(BadRequests, AnsweredAndTheServerGoesOn)
{
    const BadRow &row = GetParam();
    // Always made for alice, also in the rows that name another identity, so that the last check
    // can still spend it.
    const std::string other = token("alice@example.org 2027");
    std::string used;
    switch (row.token) {
    case Token::wrong:
        // The right length and alphabet but not a token that was issued, so it passes a check of
        // its form and must fail the lookup.
        used = "abcdefghijklmnopqrstuvwxyz";
        break;
    case Token::malformed:
        // Keeps the length at 26 and breaks the alphabet alone: base32 here has no digit 1.
        used = other.substr(0, 25) + "1";
        break;
    default:
        used = other;
    }
    if (row.token == Token::expired)
        expire_tokens();
    serve();
    // Spending needs the running server, so it comes after serve(), while expiring is done on the
    // file before the server starts.
    if (row.token == Token::spent) {
        ASSERT_EQ(ask_key(alice, used).status, 200);
    }
    std::string body = row.body;
    // Rows that send no token have no TOKEN in the body and are sent as they stand. The 5 is the
    // length of that word.
    const std::size_t at = body.find("TOKEN");
    if (at != std::string::npos)
        body.replace(at, 5, used);
    const Reply reply = fetch(url(row.path, row.scheme), dir / "ca.pem",
                              {row.method, body, row.headers, row.version});
    if (row.status == 0) {
        // For plain HTTP on the TLS port there is no HTTP answer to read a status from, so the
        // failure is libcurl's own.
        EXPECT_NE(reply.code, CURLE_OK);
    } else {
        EXPECT_EQ(reply.status, row.status) << reply.body;
    }
    if (row.error != nullptr) {
        // Built through the JSON library so that the reason is escaped and spaced as a compact
        // dump is, then compared whole with its newline.
        const std::string expected = json{{"error", row.error}}.dump() + "\n";
        EXPECT_EQ(reply.body, expected);
    }
    expect_answering();
    // A token that a refusal did not spend still gives its key.
    if (row.token == Token::good && row.status != 200) {
        // Matters most in the row where bob sends alice's token: a failed attempt under another
        // name must not take the token away from its owner. The good HTTP/1.0 row is left out, as
        // nothing was refused there.
        EXPECT_EQ(ask_key(alice, other).status, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadRequests, testing::ValuesIn(bad_rows), RowName());

// Two requests sent at once on one connection are answered one after the other.
TEST_F(AuthorityServer, PipelinedRequestsAreAnsweredInTurn)
{
    serve();
    // The handle is freed by the deleter, so an ASSERT that leaves the test early still closes the
    // connection.
    const std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string ca = (dir / "ca.pem").string();
    const std::string target = url("/");
    (void)curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    // With CONNECT_ONLY, perform stops after the connection and the TLS handshake and sends no
    // request. The raw bytes can then be written with curl_easy_send, which libcurl's normal
    // requests would not allow to be pipelined.
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    // Each request ends with its empty line, and both go out in one write, so the second is
    // already waiting while the first is answered.
    const std::string requests = "GET /v1/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                 "GET /v1/authority HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::size_t sent = 0;
    ASSERT_EQ(curl_easy_send(curl.get(), requests.data(), requests.size(), &sent), CURLE_OK);
    // curl_easy_send may take fewer bytes than given, which would cut the second request short.
    ASSERT_EQ(sent, requests.size());
    // Waits for text from the second answer's body, so both answers have arrived by the time the
    // order is looked at.
    const std::string answers = receive_until(curl.get(), "BEGIN PUBLIC KEY");
    const std::size_t health = answers.find(R"({"authority":"ok","database":"ok"})");
    const std::size_t authority = answers.find("\"fingerprint\"");
    EXPECT_NE(health, std::string::npos) << answers;
    EXPECT_NE(authority, std::string::npos) << answers;
    // Answers on one connection carry no mark of their request, so a client can match them by
    // order alone.
    EXPECT_LT(health, authority);
    expect_answering();
}

// Of 16 requests that use one token at once, exactly one gets a key, and one row is logged.
TEST_F(AuthorityServer, OneTokenAtOnceGivesOneKey)
{
    const std::string shared = token(alice);
    serve();
    // All the threads share the token, so the server has to check and spend it as one step: if the
    // two were apart, several requests could see it unspent.
    const AtOnce answered = at_once(16, [&](std::size_t) { return ask_key(alice, shared).status; });
    EXPECT_EQ(answered.keys, 1);
    // One key and 15 refusals account for all 16 requests, so none ended in another way, such as a
    // busy database.
    EXPECT_EQ(answered.refused, 15);
    const Ran ran = run({"log", "--config", "authority.toml"});
    EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << ran.out;
}

// Over the limit an address is answered 429 with Retry-After; of three requests one is, in
// whichever minutes they fall.
TEST_F(AuthorityServer, AddressOverItsLimitWaits)
{
    // With one request allowed a minute, three quick requests can touch two minutes at most, say
    // one before the turn and two after it. Two can pass, so at least one must be refused; with
    // only two requests the test would fail now and then.
    write_file(dir / "limited.toml",
               configuration("sqlite:ibs.db", "\n[limits]\nrequests_per_address_per_minute = 1\n"));
    serve("limited.toml");
    std::vector<Reply> replies;
    replies.reserve(3);
    // The token is well formed but was never issued, so a request under the limit gets 401. The
    // limit therefore has to count refused requests too.
    for (int k = 0; k < 3; ++k)
        replies.push_back(ask_key(alice, "abcdefghijklmnopqrstuvwxyz"));
    const auto limited = std::find_if(replies.begin(), replies.end(),
                                      [](const Reply &reply) { return reply.status == 429; });
    // An ASSERT, because the iterator is read next and must not be the end.
    ASSERT_NE(limited, replies.end());
    EXPECT_EQ(limited->body, "{\"error\":\"too many requests: try again later\"}\n");
    const std::size_t at = limited->headers.find("Retry-After: ");
    ASSERT_NE(at, std::string::npos) << limited->headers;
    // The 13 is the length of "Retry-After: ", and std::stoi stops at the line's end. The value
    // must lie within the one-minute window: 0 would invite a retry that is refused again.
    const int seconds = std::stoi(limited->headers.substr(at + 13));
    EXPECT_GE(seconds, 1);
    EXPECT_LE(seconds, 60);
}

// Behind a trusted proxy, the client is the last address of X-Forwarded-For that the proxy
// added, whatever the client wrote before it; elsewhere the header is nobody's word.
TEST_F(AuthorityServer, TrustedProxyNamesTheClient)
{
    std::string proxies = configuration("sqlite:ibs.db");
    // Placed in front of the connections line, so that the new key falls in the same table,
    // [server].
    proxies.insert(proxies.find("connections = 64\n"), "trusted_proxies = [\"127.0.0.1\"]\n");
    write_file(dir / "proxied.toml", proxies);
    // Two tokens, since the same request is made once to each server and a token serves once.
    const std::string first = token(alice);
    const std::string second = token(alice);
    // The first address plays what the client wrote, and the last what the proxy added. Taking the
    // first would let a client choose the address it is logged and limited under.
    const std::string forwarded = "X-Forwarded-For: 203.0.113.9, 198.51.100.7";
    const std::string body = json{{"identity", alice}, {"token", first}}.dump();
    serve();
    // This server has no trusted proxies, so it must ignore the header and log the connection's
    // own address.
    EXPECT_EQ(fetch(url("/v1/keys"), dir / "ca.pem", {"POST", body, {forwarded}}).status, 200);
    (void)stop_server(servers.back());
    serve("proxied.toml");
    const std::string proxied = json{{"identity", alice}, {"token", second}}.dump();
    EXPECT_EQ(fetch(url("/v1/keys"), dir / "ca.pem", {"POST", proxied, {forwarded}}).status, 200);
    const Ran ran = run({"log", "--config", "authority.toml"});
    EXPECT_NE(ran.out.find(" token 127.0.0.1 "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find(" token 198.51.100.7 "), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("203.0.113.9"), std::string::npos) << ran.out;
}

// Clients that open connections and never finish their requests, more of them than the
// server has threads, keep no one else from an answer.
TEST_F(AuthorityServer, SlowClientsKeepNoOneWaiting)
{
    serve();
    const std::string ca = (dir / "ca.pem").string();
    const std::string target = url("/");
    // Keeps the handles alive to the end of the test: a handle destroyed earlier would close its
    // connection and free the server from waiting on it.
    std::vector<std::unique_ptr<CURL, void (*)(CURL *)>> slow;
    slow.reserve(12);
    for (int k = 0; k < 12; ++k) {
        slow.emplace_back(curl_easy_init(), curl_easy_cleanup);
        CURL *curl = slow.back().get();
        (void)curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
        (void)curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        (void)curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        // The empty line that ends the headers is left out, so the server cannot yet treat the
        // request as complete.
        const std::string half = "GET /v1/health HTTP/1.1\r\nHost: localhost\r\n";
        std::size_t sent = 0;
        ASSERT_EQ(curl_easy_send(curl, half.data(), half.size(), &sent), CURLE_OK);
    }
    const auto start = std::chrono::steady_clock::now();
    expect_answering();
    // The bound tells a prompt answer from one that came only after the slow clients had timed
    // out, which would also be a 200.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// SIGTERM stops the listening at once, and the request in flight is still answered before
// the server ends.
TEST_F(AuthorityServer, SigtermAnswersTheRequestInFlight)
{
    serve();
    const std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string ca = (dir / "ca.pem").string();
    const std::string target = url("/");
    (void)curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    (void)curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    // The token is unknown on purpose: a 401 is enough to show that the request was handled to its
    // end, and no key has to be issued.
    const std::string body =
        json{{"identity", alice}, {"token", "abcdefghijklmnopqrstuvwxyz"}}.dump();
    // Content-Length announces the whole body but only its first 10 bytes follow, so the server
    // has to keep waiting for the rest.
    const std::string head = "POST /v1/keys HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10);
    std::size_t sent = 0;
    ASSERT_EQ(curl_easy_send(curl.get(), head.data(), head.size(), &sent), CURLE_OK);
    // Gives the server time to read the first part, so that the request is in flight when the
    // signal comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sent directly and not through stop_server(), because the rest of the body has to go out
    // between the signal and the server's end.
    ASSERT_EQ(kill(servers.back().started.pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A new connection must already fail here, while the one opened before the signal stays
    // usable.
    EXPECT_NE(fetch(url("/v1/health"), dir / "ca.pem").code, CURLE_OK);
    const std::string rest = body.substr(10);
    ASSERT_EQ(curl_easy_send(curl.get(), rest.data(), rest.size(), &sent), CURLE_OK);
    const std::string answered = receive_until(curl.get(), "not valid");
    // The 12 is the length of "HTTP/1.1 401"; comparing from position 0 requires the status line
    // to be the first thing received.
    EXPECT_EQ(answered.compare(0, 12, "HTTP/1.1 401"), 0) << answered;
    const Ran ended = stop_server(servers.back());
    EXPECT_EQ(ended.status, 0) << ended.err;
}

// --- The email method: codes mailed through a real SMTP server on loopback.

const std::string alice_email = "alice@example.org";

// Adds an SMTP server of its own to each test's folder. A test calls serve_email(), gets a code
// through mailed_code(), which asks the authority and reads the delivered mail, and spends it with
// use_code().
class EmailMethod : public AuthorityServer {
protected:
    smtp_test::SmtpServer smtp;

    // The base goes first, since it makes the folder that the mail directory is put in. Port 0 is
    // how a failed start shows, and the ASSERT then keeps the test body from running.
    void SetUp() override
    {
        AuthorityServer::SetUp();
        smtp = smtp_test::start_smtp(dir / "mail");
        ASSERT_NE(smtp.port, 0) << "aiosmtpd did not start";
    }

    // Undoes SetUp in reverse. MailServerDownIs503AndStoresNoCode has already stopped the SMTP
    // server by then, so stop_smtp() must bear a second call.
    void TearDown() override
    {
        smtp_test::stop_smtp(smtp);
        AuthorityServer::TearDown();
    }

    // A server with [email] over the SMTP server (or a port where none listens) and limits.
    [[nodiscard]] std::string email_configuration(const std::string &limits = "",
                                                  int port = 0) const
    {
        // Port 0 stands for the fixture's own SMTP server. The limits text lands right after the
        // [email] keys, so it must open its own table, as in "\n[limits]\n...", or its keys would
        // count as email's.
        return configuration(
            "sqlite:ibs.db",
            "\n[email]\nsmtp = \"smtp://127.0.0.1:" + std::to_string(port == 0 ? smtp.port : port)
                + "\"\nfrom = \"keys@example.org\"\ncode_valid = \"10m\"\n" + limits);
    }

    void serve_email(const std::string &limits = "", int port = 0)
    {
        write_file(dir / "email.toml", email_configuration(limits, port));
        serve("email.toml");
    }

    // The code itself is not in the answer; it has to be read from the mail.
    [[nodiscard]] Reply ask_code(const std::string &identity) const
    {
        return fetch(url("/v1/codes"), dir / "ca.pem",
                     {"POST", json{{"identity", identity}}.dump(), {}, CURL_HTTP_VERSION_1_1});
    }

    [[nodiscard]] Reply use_code(const std::string &identity, const std::string &code) const
    {
        return fetch(url("/v1/keys"), dir / "ca.pem",
                     {"POST",
                      json{{"identity", identity}, {"code", code}}.dump(),
                      {},
                      CURL_HTTP_VERSION_1_1});
    }

    // Asks alice a code, and reads it from the newest of the mails.
    [[nodiscard]] std::string mailed_code(std::size_t mails_before) const
    {
        const Reply sent = ask_code(alice);
        // EXPECT and not ASSERT here, because GoogleTest's ASSERT macros return without a value
        // and so cannot be used in a function that returns a string.
        EXPECT_EQ(sent.status, 202) << sent.body;
        EXPECT_EQ(sent.body, "{\"sent_to\":\"alice@example.org\"}\n");
        const std::vector<std::string> mails = smtp_test::messages(smtp);
        // Counted straight after the answer with no waiting, so the server must have handed the
        // mail over before it replies 202.
        EXPECT_EQ(mails.size(), mails_before + 1);
        std::string newest;
        // The new mail is picked out as the one whose code has not been seen before, so nothing
        // here depends on the order in which messages() lists them.
        for (const std::string &mail : mails) {
            const std::string code = smtp_test::code_in(mail);
            bool seen = false;
            for (const std::string &earlier : known_codes)
                seen = seen || earlier == code;
            if (!seen)
                newest = code;
        }
        EXPECT_EQ(newest.size(), 8U);
        known_codes.push_back(newest);
        return newest;
    }

    // Codes that mailed_code() has already returned in this test. It is mutable because that
    // helper is const but has to remember them.
    mutable std::vector<std::string> known_codes;
};

TEST_F(EmailMethod, CodeArrivesAndEnrolsLoggedAsEmail)
{
    serve_email();
    const std::string code = mailed_code(0);
    const std::string mail = smtp_test::messages(smtp).front();
    // Entries that end in a newline fix the whole rest of their line, while Date and Message-ID
    // change with every mail and are matched by their beginning alone.
    const std::vector<std::string> headers = {"From: keys@example.org\n",
                                              "To: alice@example.org\n",
                                              "Subject: Enrolment code for " + alice,
                                              "Date: ",
                                              "Message-ID: <",
                                              "MIME-Version: 1.0\n",
                                              "Content-Type: text/plain; charset=utf-8\n"};
    for (const std::string &header : headers)
        EXPECT_NE(mail.find(header), std::string::npos) << header << " in " << mail;
    // The mail names the identity and the authority's fingerprint on lines of their own, indented
    // by four spaces, so the reader can tell what the code is for.
    EXPECT_NE(mail.find("    " + alice + "\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("    " + vectors_fingerprint + "\n"), std::string::npos) << mail;
    // Stored as its HMAC alone.
    EXPECT_EQ(every_value(dir / "ibs.db").find(code), std::string::npos);
    EXPECT_EQ((read_file(dir / "ibs.db") + read_file(dir / "ibs.db-wal")).find(code),
              std::string::npos);
    // This configuration sets no code_key, so the key's file is made in the folder under this
    // name. Its mode must be exactly 0600: with the HMAC key, someone who reads the database could
    // try all the 8-digit codes.
    EXPECT_EQ(std::filesystem::status(dir / "codes.key").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const Reply issued = use_code(alice, code);
    ASSERT_EQ(issued.status, 200) << issued.body;
    expect_signs_and_verifies(json::parse(issued.body)["user_key"], alice);
    EXPECT_EQ(use_code(alice, code).status, 401);
    const Ran ran = run({"log", "--config", "email.toml", "--json"});
    // json::parse throws on text after the first value, so this also shows that there is a single
    // row: the refused second use is not in it.
    EXPECT_EQ(json::parse(ran.out)["method"], "email") << ran.out;
    const Ran ended = stop_server(servers.back());
    EXPECT_EQ(ended.err.find(code), std::string::npos) << ended.err;
}

// An identity near the profile's 1024 bytes, of UTF-8, is named in a mail whose lines keep
// within RFC 5322's 78 characters, 7-bit: Python's email package reads the Subject and the
// body back as naming it exactly, and the code in it enrols.
TEST_F(EmailMethod, LongUtf8IdentityNamedInShortLines)
{
    std::string name;
    while (name.size() < 990)
        name += "\xc3\xbc"
                "n"
                "\xc3\xaf"
                "c"
                "\xc3\xb8"
                "d"
                "\xc3\xa9"
                "-";  // "ünïcødé-"
    const std::string identity = "alice@example.org " + name;
    std::string text = email_configuration();
    // The end of the allow list is replaced by the same entry and one more pattern, since the good
    // configuration lets enrol only the identities that end in 2027.
    const std::string allow = "\"*@example.org 2027\"]";
    text.replace(text.find(allow), allow.size(), R"("*@example.org 2027", "*@example.org *"])");
    write_file(dir / "email.toml", text);
    serve("email.toml");
    const Reply sent = ask_code(identity);
    ASSERT_EQ(sent.status, 202) << sent.body;
    const std::vector<std::string> mails = smtp_test::messages(smtp);
    ASSERT_EQ(mails.size(), 1U);
    write_file(dir / "mail.eml", mails.front());
    const Ran parsed = smtp_test::read_by_python(dir / "mail.eml");
    ASSERT_EQ(parsed.status, 0) << parsed.err;
    const json read = json::parse(parsed.out);
    // The Subject carries the first 16 characters of the fingerprint, after the identity in full.
    // The comparison is made on the decoded header, so wrong folding or encoding inside a UTF-8
    // character would show.
    EXPECT_EQ(read["subject"], "Enrolment code for " + identity + " (authority "
                                   + vectors_fingerprint.substr(0, 16) + ")");
    EXPECT_NE(read["body"].get<std::string>().find("\n    " + identity + "\n"), std::string::npos)
        << read["body"];
    EXPECT_LE(read["longest"], 78) << mails.front();
    EXPECT_TRUE(read["seven_bit"]) << mails.front();
    EXPECT_EQ(use_code(identity, smtp_test::code_in(mails.front())).status, 200);
}

// Of requests that use one code at once, exactly one gets a key (and the rest count as wrong
// tries: fewer than the day's 10 here).
TEST_F(EmailMethod, OneCodeAtOnceGivesOneKey)
{
    serve_email();
    const std::string code = mailed_code(0);
    // One key and 7 refusals make up all 8 requests, and 7 wrong tries stay under the day's 10, so
    // no request is answered 429 instead.
    const AtOnce answered = at_once(8, [&](std::size_t) { return use_code(alice, code).status; });
    EXPECT_EQ(answered.keys, 1);
    EXPECT_EQ(answered.refused, 7);
}

// How a code is lost: its third wrong try, a newer code, its time.
enum class Lost { wrong_three_times, replaced, expired };

struct LostRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    Lost how;
};

const LostRow lost_rows[] = {
    {"wrong_three_times", Lost::wrong_three_times},
    {"replaced", Lost::replaced},
    {"expired", Lost::expired},
};

class LostCodes : public EmailMethod, public testing::WithParamInterface<LostRow> {};

TEST_P(LostCodes, AreRefusedAsWrongOnes)
{
    serve_email();
    const std::string code = mailed_code(0);
    std::string wrong = code;
    // Changes the first digit to another digit, 12345678 to 22345678 and 92345678 to 02345678. The
    // result is always a different code of 8 digits, so it is refused as wrong and not as
    // malformed.
    wrong[0] = wrong[0] == '9' ? '0' : static_cast<char>(wrong[0] + 1);
    switch (GetParam().how) {
    case Lost::wrong_three_times:
        // Uses up the code's three tries; the correct code is then sent after the switch and must
        // fail in the same way.
        for (int k = 0; k < 3; ++k) {
            const Reply refused = use_code(alice, wrong);
            EXPECT_EQ(refused.status, 401);
            EXPECT_EQ(refused.body, "{\"error\":\"the code is not valid\"}\n");
        }
        break;
    case Lost::replaced: {
        const std::string newer = mailed_code(1);
        // Codes are random, so the new one could by chance equal the old one, which would then
        // rightly be accepted.
        if (newer != code) {
            EXPECT_EQ(use_code(alice, code).status, 401);
        }
        EXPECT_EQ(use_code(alice, newer).status, 200);
        // Returns because the newer code has to work, while the check after the switch is for the
        // two cases that leave no usable code.
        return;
    }
    case Lost::expired: {
        sqlite3 *database = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "ibs.db").c_str(), &database), SQLITE_OK);
        // The server is running while its table is changed, so it must read the expiry from the
        // database when the code is used and not from memory.
        EXPECT_EQ(sqlite3_exec(database, "UPDATE codes SET expires = 0", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        (void)sqlite3_close(database);
        break;
    }
    }
    // The code that was mailed is correct but must be refused, with the same status as a wrong
    // one.
    EXPECT_EQ(use_code(alice, code).status, 401);
}

INSTANTIATE_TEST_SUITE_P(Rows, LostCodes, testing::ValuesIn(lost_rows), RowName());

TEST_F(EmailMethod, IdentityOverItsCodesWaitsAndIsSentNothing)
{
    serve_email("\n[limits]\ncodes_per_identity_per_hour = 1\n");
    (void)mailed_code(0);
    const Reply refused = ask_code(alice);
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_NE(refused.headers.find("Retry-After: "), std::string::npos) << refused.headers;
    // Still the one mail from before: the limit has to be checked before anything is sent.
    EXPECT_EQ(smtp_test::messages(smtp).size(), 1U);
    // Outside allow: refused and sent nothing either.
    EXPECT_EQ(ask_code("mallory@example.com").status, 403);
    EXPECT_EQ(smtp_test::messages(smtp).size(), 1U);
}

TEST_F(EmailMethod, TenWrongCodesADayWaitUntilTomorrow)
{
    serve_email();
    const std::string code = mailed_code(0);
    // Any code but the mailed one serves; the second value covers the chance that the mailed code
    // is all zeros.
    const std::string wrong = code == "00000000" ? "00000001" : "00000000";
    // The mailed code is already lost at the third try, yet all ten must be answered 401: the
    // day's count belongs to the identity and goes on after the code is gone.
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(use_code(alice, wrong).status, 401) << k;
    // The correct code gets 429 and not 401, which shows that the day's count is looked at before
    // the code.
    const Reply refused = use_code(alice, code);
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_NE(refused.headers.find("Retry-After: "), std::string::npos) << refused.headers;
    // A new code is refused too, or asking for one would be a way round the day's limit.
    EXPECT_EQ(ask_code(alice).status, 429);
    EXPECT_EQ(smtp_test::messages(smtp).size(), 1U);
}

TEST_F(EmailMethod, MailServerDownIs503AndStoresNoCode)
{
    smtp_test::stop_smtp(smtp);
    // A port on which nothing listens, so the connection to the mail server fails at once.
    serve_email("", smtp_test::free_port());
    const Reply refused = ask_code(alice);
    EXPECT_EQ(refused.status, 503) << refused.body;
    EXPECT_EQ(refused.body, "{\"error\":\"the mail server is unavailable\"}\n");
    sqlite3 *database = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "ibs.db").c_str(), &database), SQLITE_OK);
    // The query gives one row of one column, and count(*) is never NULL, so row[0] can be read
    // without a check.
    const auto count = [](void *sink, int /*count*/, char **row, char ** /*names*/) {
        *static_cast<std::string *>(sink) = row[0];
        return 0;
    };
    std::string codes;
    EXPECT_EQ(sqlite3_exec(database, "SELECT count(*) FROM codes", count, &codes, nullptr),
              SQLITE_OK);
    (void)sqlite3_close(database);
    // SQLite passes the number as text. A failed query would leave the string empty, which does
    // not pass for "0".
    EXPECT_EQ(codes, "0");
}

}  // namespace
