/*
 * Keeps one-use tokens, per-identity codes, request and send counters and a log of handed-out keys
 * in either SQLite or PostgreSQL. Statements are written once with $1-style parameters and go
 * through run, which picks the driver by which of the Database's two handles is set; results come
 * back as rows of strings. A connection is opened by open_database, which can also bring the
 * tables up to the current schema, or is borrowed from a pool that opens without migrating, so a
 * migrating open has to come first. Spending a token or a code happens in one transaction with its
 * log row, so neither is recorded without the other. A false result means the database failed; an
 * outcome such as a token already spent is reported through an output parameter instead.
 */
#include "programs/ibs-authority/store.h"

#include "programs/ibs-authority/tokens.h"

#include <string_view>
#include <utility>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The status dropped here only repeats the error of the statement's last step, which run_sqlite
// has already reported.
inline void finalize_statement(sqlite3_stmt *statement)
{
    (void)sqlite3_finalize(statement);
}
using StatementPtr = Owned<sqlite3_stmt, finalize_statement>;
using ResultPtr = Owned<PGresult, PQclear>;

// Raising this needs a new step in migrate_steps: its branch for version 1 adds only code_sends
// and then writes this number, so a table added later would be missing from an upgraded database.
constexpr int schema_version = 2;
// Instances that start at once over one PostgreSQL migrate one after the other: a lock of
// the whole database, held until the migration's transaction ends.
constexpr const char *migration_lock = "SELECT pg_advisory_xact_lock(7386411)";

// The first line of a database's message.
std::string first_line(const char *message)
{
    // Messages may be null, end in a newline or run over several lines: "ERROR: x\nLINE 1: y"
    // becomes "ERROR: x". One that is empty or starts with a newline gets the general text, so
    // that the reason is never blank.
    std::string line = message == nullptr ? "" : message;
    const std::size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    return line.empty() ? "the database failed" : line;
}

// Runs one statement to its end; text after a first statement would not be executed. Passing null
// for rows discards what the statement returns. Rows are appended, not replaced, so callers pass
// an empty vector.
bool run_sqlite(sqlite3 *database, const std::string &sql, const std::vector<std::string> &params,
                Rows *rows, std::string &why)
{
    // Parameters are written $1, $2 as PostgreSQL numbers them; SQLite's are ?1, ?2.
    std::string text = sql;
    // Each dollar sign is replaced, also one inside a quoted literal, so statements must use it
    // for parameters alone. The values are bound separately and are not touched.
    for (char &c : text)
        if (c == '$')
            c = '?';
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(database, text.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        why = first_line(sqlite3_errmsg(database));
        return false;
    }
    // Owned from here on, so that each return below finalizes the statement; one left unfinished
    // could hold its lock on the database.
    const StatementPtr statement(prepared);
    // SQLite numbers parameters from 1, hence k + 1. Numbers are bound as text too: the INTEGER
    // and BIGINT columns have integer affinity, so SQLite converts the text when it stores or
    // compares it, and "9" sorts below "10" there.
    for (std::size_t k = 0; k < params.size(); ++k)
        if (sqlite3_bind_text(prepared, static_cast<int>(k + 1), params[k].data(),
                              static_cast<int>(params[k].size()), SQLITE_TRANSIENT)
            != SQLITE_OK) {
            why = first_line(sqlite3_errmsg(database));
            return false;
        }
    for (;;) {
        const int step = sqlite3_step(prepared);
        if (step == SQLITE_DONE)
            return true;
        if (step != SQLITE_ROW) {
            why = first_line(sqlite3_errmsg(database));
            return false;
        }
        // The stepping goes on even when rows are not wanted, because the statement is complete
        // only at SQLITE_DONE.
        if (rows == nullptr)
            continue;
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(prepared); ++column) {
            // The text is fetched before its byte count, since the fetch may convert the value and
            // the count is that of the converted text. A NULL becomes an empty string.
            const unsigned char *value = sqlite3_column_text(prepared, column);
            row.emplace_back(value == nullptr ? "" : reinterpret_cast<const char *>(value),
                             static_cast<std::size_t>(sqlite3_column_bytes(prepared, column)));
        }
        rows->push_back(std::move(row));
    }
}

// The PostgreSQL counterpart of run_sqlite, with the same contract. PQexecParams accepts a single
// command per call, so statements can't be joined with semicolons.
bool run_postgres(PGconn *database, const std::string &sql, const std::vector<std::string> &params,
                  Rows *rows, std::string &why)
{
    // These pointers reach into params, which must stay unchanged until the call returns. Values
    // go as text with no types given, so the server infers each type from where the parameter
    // stands, for example BIGINT for expires.
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const std::string &param : params)
        values.push_back(param.c_str());
    const ResultPtr result(PQexecParams(database, sql.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0));
    // A null result means that libpq could not send the command or ran out of memory; the message
    // is then taken from the connection, as there is no result to ask.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        why = first_line(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(database));
        return false;
    }
    if (rows == nullptr)
        return true;
    for (int tuple = 0; tuple < PQntuples(result.get()); ++tuple) {
        std::vector<std::string> row;
        row.reserve(static_cast<std::size_t>(PQnfields(result.get())));
        for (int field = 0; field < PQnfields(result.get()); ++field)
            row.emplace_back(PQgetvalue(result.get(), tuple, field),
                             static_cast<std::size_t>(PQgetlength(result.get(), tuple, field)));
        rows->push_back(std::move(row));
    }
    return true;
}

// Needs an open database: without a SQLite handle the PostgreSQL one is used unchecked.
bool run(Database &database, const std::string &sql, const std::vector<std::string> &params,
         Rows *rows, std::string &why)
{
    return database.sqlite ? run_sqlite(database.sqlite.get(), sql, params, rows, why)
                           : run_postgres(database.postgres.get(), sql, params, rows, why);
}

bool begin(Database &database, std::string &why)
{
    // SQLite's writer lock at once, so that two writers wait for each other rather than fail
    // halfway.
    return run(database, database.sqlite ? "BEGIN IMMEDIATE" : "BEGIN", {}, nullptr, why);
}

void roll_back(Database &database)
{
    // A rollback may fail because the database has already ended the transaction or the connection
    // is gone. Its message is dropped so that the caller's why keeps the first error.
    std::string ignored;
    (void)run(database, "ROLLBACK", {}, nullptr, ignored);
}

bool commit(Database &database, std::string &why)
{
    if (run(database, "COMMIT", {}, nullptr, why))
        return true;
    // A commit that fails in SQLite can leave the transaction open, and the next BEGIN on this
    // connection would then be refused.
    roll_back(database);
    return false;
}

// The tables of the schema's first version. The codes' tables are the email method's.
std::vector<std::string> first_tables(bool sqlite)
{
    // The hash is the key, so adding one hash twice fails, while an identity may hold several
    // tokens. spent is 0 or 1 and is compared as the text "0" in token_usable.
    const std::string tokens =
        "CREATE TABLE tokens (hash TEXT PRIMARY KEY, identity TEXT NOT NULL, made BIGINT NOT NULL,"
        " expires BIGINT NOT NULL, spent INTEGER NOT NULL DEFAULT 0)";
    // Keyed by identity, unlike tokens: an identity has one code at a time, and add_code
    // overwrites it.
    const std::string codes =
        "CREATE TABLE codes (identity TEXT PRIMARY KEY, hash TEXT NOT NULL, made BIGINT NOT NULL,"
        " expires BIGINT NOT NULL, tries INTEGER NOT NULL DEFAULT 0, spent INTEGER NOT NULL"
        " DEFAULT 0)";
    const std::string code_failures =
        "CREATE TABLE code_failures (identity TEXT NOT NULL, day BIGINT NOT NULL, count INTEGER"
        " NOT NULL, PRIMARY KEY (identity, day))";
    const std::string limits =
        "CREATE TABLE limits (address TEXT NOT NULL, minute BIGINT NOT NULL, count INTEGER NOT"
        " NULL, PRIMARY KEY (address, minute))";
    // Only the log's id differs between the databases, as each has its own way to number rows.
    // read_log sorts by that id, because time is plain text.
    return {
        tokens,
        codes,
        code_failures,
        limits,
        std::string("CREATE TABLE log (id ")
            + (sqlite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY")
            + ", time TEXT NOT NULL, identity TEXT NOT NULL, method TEXT NOT NULL, address TEXT"
              " NOT NULL, fingerprint TEXT NOT NULL)",
    };
}

// The second version's: how many codes each identity was sent in an hour.
constexpr const char *code_sends_table =
    "CREATE TABLE code_sends (identity TEXT NOT NULL, hour BIGINT NOT NULL, count INTEGER NOT"
    " NULL, PRIMARY KEY (identity, hour))";

// Brings the tables to schema_version inside the transaction that migrate opened. With no version
// row it creates everything, from version 1 it adds code_sends, and at the current version it
// changes nothing. Any other version is refused, so that tables of an unknown layout are left
// alone.
bool migrate_steps(Database &database, std::string &why)
{
    const bool sqlite = static_cast<bool>(database.sqlite);
    // Taken before the first look at the version: a second instance then reads it after the first
    // has committed and finds nothing left to do. SQLite needs no such lock, since BEGIN IMMEDIATE
    // already admits one writer.
    if (!sqlite && !run(database, migration_lock, {}, nullptr, why))
        return false;
    Rows rows;
    if (!run(database, "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {},
             nullptr, why)
        || !run(database, "SELECT version FROM schema_version", {}, &rows, why))
        return false;
    if (!rows.empty()) {
        if (rows[0][0] == std::to_string(schema_version))
            return true;
        if (rows[0][0] == "1")
            return run(database, code_sends_table, {}, nullptr, why)
                   && run(database, "UPDATE schema_version SET version = $1",
                          {std::to_string(schema_version)}, nullptr, why);
        why = "its tables are of schema version " + rows[0][0]
              + ", which this ibs-authority does "
                "not know";
        return false;
    }
    for (const std::string &table : first_tables(sqlite))
        if (!run(database, table, {}, nullptr, why))
            return false;
    return run(database, code_sends_table, {}, nullptr, why)
           && run(database, "INSERT INTO schema_version (version) VALUES ($1)",
                  {std::to_string(schema_version)}, nullptr, why);
}

// All steps share one transaction, so a failure halfway leaves neither some of the tables nor a
// version number that doesn't match them.
bool migrate(Database &database, std::string &why)
{
    if (!begin(database, why))
        return false;
    if (!migrate_steps(database, why)) {
        roll_back(database);
        return false;
    }
    return commit(database, why);
}

// Replaces libpq's default processor, which prints notices on standard error.
void quiet_notice(void * /*argument*/, const char * /*message*/) {}

bool open_sqlite(const std::string &path, Database &database, std::string &why)
{
    sqlite3 *opened = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use
    // one at the same time. The pool keeps to this by removing a connection from idle while it is
    // lent.
    const int status =
        sqlite3_open_v2(path.c_str(), &opened,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Taken over before the status is checked, because SQLite usually returns a handle even when
    // opening fails, and it has to be closed. The error text belongs to that handle, so it is read
    // before the reset.
    database.sqlite.reset(opened);
    if (status != SQLITE_OK) {
        why = opened == nullptr ? "out of memory" : first_line(sqlite3_errmsg(opened));
        database.sqlite.reset();
        return false;
    }
    // Writers wait for each other; a write that was answered is on the disk (WAL, synced at
    // every commit).
    if (sqlite3_busy_timeout(opened, 10000) != SQLITE_OK)
        return false;
    Rows mode;
    // The synchronous setting lasts only as long as the connection, so it is made at each opening,
    // whereas WAL mode stays with the database file.
    return run(database, "PRAGMA journal_mode=WAL", {}, &mode, why)
           && run(database, "PRAGMA synchronous=FULL", {}, nullptr, why);
}

bool open_postgres(const std::string &url, Database &database, std::string &why)
{
    // A database that does not answer stops the connection after 5 s, unless the URI says
    // otherwise: libpq would otherwise wait for as long as the system does.
    const char *keys[] = {"connect_timeout", "dbname", nullptr};
    // The final 1 in the call below lets dbname hold a whole URI, which libpq expands in place.
    // Later settings win over earlier ones, so the timeout has to stand before dbname for a
    // connect_timeout in the URI to replace it.
    const char *values[] = {"5", url.c_str(), nullptr};
    database.postgres.reset(PQconnectdbParams(keys, values, 1));
    if (!database.postgres || PQstatus(database.postgres.get()) != CONNECTION_OK) {
        why = database.postgres ? first_line(PQerrorMessage(database.postgres.get()))
                                : "out of memory";
        database.postgres.reset();
        return false;
    }
    // "relation already exists, skipping" and the like are nothing to print.
    (void)PQsetNoticeProcessor(database.postgres.get(), quiet_notice, nullptr);
    return true;
}

// A step of a transaction: true, or false with the transaction rolled back.
bool run_step(Database &database, const std::string &sql, const std::vector<std::string> &params,
              Rows *rows, std::string &why)
{
    if (run(database, sql, params, rows, why))
        return true;
    roll_back(database);
    return false;
}

// The end of a transaction that hands out a key: the log's row written, and the commit.
bool log_and_commit(Database &database, const LogRow &row, std::string &why)
{
    return run_step(database,
                    "INSERT INTO log (time, identity, method, address, fingerprint) VALUES ($1, $2,"
                    " $3, $4, $5)",
                    {row.time, row.identity, row.method, row.address, row.fingerprint}, nullptr,
                    why)
           && commit(database, why);
}

// Adds one to a count of the table's (identity, period) and says how many it is now; rows of
// earlier periods go with the first of a new one.
bool count_up(Database &database, const std::string &table, const std::string &period,
              const std::string &identity, std::int64_t at, std::int64_t &count, std::string &why)
{
    // Insert and increment are one statement, so two callers at once get different counts, such as
    // 1 and 2, rather than both reading the same old one. The table and period names are joined
    // into the SQL and must be constants of the code; identity and number go as parameters.
    Rows rows;
    if (!run(database,
             "INSERT INTO " + table + " (identity, " + period
                 + ", count) VALUES ($1, $2, 1) ON"
                   " CONFLICT (identity, "
                 + period + ") DO UPDATE SET count = " + table + ".count + 1 RETURNING count",
             {identity, std::to_string(at)}, &rows, why))
        return false;
    count = rows.empty() ? 1 : std::stoll(rows[0][0]);
    // A count of 1 marks the identity's first in this period, and rows of earlier periods are then
    // deleted for all identities. With at = 20 the first call deletes periods up to 19; the second
    // gets 2 and deletes nothing.
    return count != 1
           || run(database, "DELETE FROM " + table + " WHERE " + period + " < $1",
                  {std::to_string(at)}, nullptr, why);
}

}  // namespace

// Leaves database either open or empty, dropping whatever it held before. "sqlite:/tmp/a.db" opens
// the file /tmp/a.db; a url without that prefix is passed to libpq as it stands. With migrating
// false the tables are neither created nor checked.
bool open_database(const std::string &url, bool migrating, Database &database, std::string &why)
{
    database = Database{};
    constexpr std::string_view sqlite = "sqlite:";
    const bool opened = url.compare(0, sqlite.size(), sqlite) == 0
                            ? open_sqlite(url.substr(sqlite.size()), database, why)
                            : open_postgres(url, database, why);
    if (opened && (!migrating || migrate(database, why)))
        return true;
    database = Database{};
    return false;
}

bool add_token(Database &database, const std::string &hash, const std::string &identity,
               std::int64_t made, std::int64_t expires, std::string &why)
{
    return run(
        database,
        "INSERT INTO tokens (hash, identity, made, expires, spent) VALUES ($1, $2, $3, $4, 0)",
        {hash, identity, std::to_string(made), std::to_string(expires)}, nullptr, why);
}

// Only looks: the token stays unspent, so a true answer is no promise that spend_token will win
// later. An unknown hash gives usable false and a true return.
bool token_usable(Database &database, const std::string &hash, const std::string &identity,
                  std::int64_t now, bool &usable, std::string &why)
{
    usable = false;
    Rows rows;
    if (!run(database, "SELECT hash, identity, expires, spent FROM tokens WHERE hash = $1", {hash},
             &rows, why))
        return false;
    // At most one row comes back, since hash is the primary key. The expiry is exclusive: a token
    // with expires 1000 is usable at 999 and no longer at 1000, as in spend_token.
    for (const std::vector<std::string> &row : rows)
        usable = same_hash(row[0], hash) && row[1] == identity && std::stoll(row[2]) > now
                 && row[3] == "0";
    return true;
}

// A true return says only that the database worked; won says whether this call spent the token.
// row.identity is both the identity the token must belong to and the one logged.
bool spend_token(Database &database, const std::string &hash, std::int64_t now, const LogRow &row,
                 bool &won, std::string &why)
{
    won = false;
    if (!begin(database, why))
        return false;
    // Of two that spend one token at once, the second's update finds it spent: PostgreSQL
    // waits for the first's commit and reads the row again; SQLite has one writer at a time.
    Rows spent;
    if (!run_step(database,
                  "UPDATE tokens SET spent = 1 WHERE hash = $1 AND identity = $2 AND spent = 0 AND"
                  " expires > $3 RETURNING hash",
                  {hash, row.identity, std::to_string(now)}, &spent, why))
        return false;
    // An unknown hash, another identity's token, a spent one and an expired one all end here
    // alike, with won false and nothing logged.
    if (spent.empty()) {
        roll_back(database);
        return true;
    }
    if (!log_and_commit(database, row, why))
        return false;
    // Set only after the commit, so a caller that sees won can rely on the token being spent and
    // the log row being stored.
    won = true;
    return true;
}

bool count_code_sent(Database &database, const std::string &identity, std::int64_t hour,
                     std::int64_t &count, std::string &why)
{
    return count_up(database, "code_sends", "hour", identity, hour, count, why);
}

// Takes back one count_code_sent, so it must get the same identity and hour and follow a
// successful count. If a later hour's first count has already deleted the row, nothing changes and
// the result is still true.
bool uncount_code_sent(Database &database, const std::string &identity, std::int64_t hour,
                       std::string &why)
{
    return run(database,
               "UPDATE code_sends SET count = count - 1 WHERE identity = $1 AND hour = $2",
               {identity, std::to_string(hour)}, nullptr, why);
}

bool code_failures_on(Database &database, const std::string &identity, std::int64_t day,
                      std::int64_t &count, std::string &why)
{
    Rows rows;
    if (!run(database, "SELECT count FROM code_failures WHERE identity = $1 AND day = $2",
             {identity, std::to_string(day)}, &rows, why))
        return false;
    // No row means no failure was counted that day.
    count = rows.empty() ? 0 : std::stoll(rows[0][0]);
    return true;
}

// A new code takes the place of the identity's earlier one, which stops working even if it had not
// expired, and starts with its tries at 0. The day's count in code_failures is kept, so asking for
// a new code doesn't clear it.
bool add_code(Database &database, const std::string &identity, const std::string &hash,
              std::int64_t made, std::int64_t expires, std::string &why)
{
    return run(database,
               "INSERT INTO codes (identity, hash, made, expires, tries, spent) VALUES ($1, $2,"
               " $3, $4, 0, 0) ON CONFLICT (identity) DO UPDATE SET hash = excluded.hash, made ="
               " excluded.made, expires = excluded.expires, tries = 0, spent = 0",
               {identity, hash, std::to_string(made), std::to_string(expires)}, nullptr, why);
}

// Compares in the program rather than in the UPDATE, because a wrong code must still count as a
// try. As with spend_token, true with won false is a refusal, not a database failure. The day's
// failures are only counted here; a limit on them is for the caller to apply through
// code_failures_on.
bool spend_code(Database &database, const std::string &hash, std::int64_t now, const LogRow &row,
                bool &won, std::string &why)
{
    won = false;
    if (!begin(database, why))
        return false;
    // The try is counted first, which holds the row: of two that try one code at once, the
    // second reads it after the first's commit, as with tokens.
    Rows tried;
    if (!run_step(
            database,
            "UPDATE codes SET tries = tries + 1 WHERE identity = $1 AND spent = 0 AND expires >"
            " $2 RETURNING hash",
            {row.identity, std::to_string(now)}, &tried, why))
        return false;
    // tried is empty when the identity has no code that is unspent and unexpired. This check comes
    // before the one on tries, so a right code on the third try still wins.
    if (!tried.empty() && same_hash(tried[0][0], hash)) {
        if (!run_step(database, "UPDATE codes SET spent = 1 WHERE identity = $1", {row.identity},
                      nullptr, why)
            || !log_and_commit(database, row, why))
            return false;
        won = true;
        return true;
    }
    // A wrong code, or one spent or expired: a failure of the day's, and the third wrong try
    // spends the code.
    std::int64_t failures = 0;
    // Wrong tries take tries from 0 to 1, 2 and 3, and the third sets spent, so even the right
    // code fails on the fourth. For a code already spent, this changes nothing.
    if (!run_step(database, "UPDATE codes SET spent = 1 WHERE identity = $1 AND tries >= 3",
                  {row.identity}, nullptr, why))
        return false;
    // now is divided into whole days: 172799 / 86400 is 1 and 172800 / 86400 is 2.
    // code_failures_on finds the count only if its day is worked out in the same way.
    if (!count_up(database, "code_failures", "day", row.identity, now / 86400, failures, why)) {
        // count_up uses run, not run_step, so its failure leaves the transaction open and it has
        // to be ended here.
        roll_back(database);
        return false;
    }
    // A refused code is committed rather than rolled back, or the counted try and the day's
    // failure would be lost.
    return commit(database, why);
}

// Works as count_up does, but per address and minute. The count includes this request, so the
// first in a minute gives 1.
bool count_request(Database &database, const std::string &address, std::int64_t minute,
                   std::int64_t &count, std::string &why)
{
    Rows rows;
    if (!run(database,
             "INSERT INTO limits (address, minute, count) VALUES ($1, $2, 1) ON CONFLICT (address,"
             " minute) DO UPDATE SET count = limits.count + 1 RETURNING count",
             {address, std::to_string(minute)}, &rows, why))
        return false;
    count = rows.empty() ? 1 : std::stoll(rows[0][0]);
    // An address's first request of a minute clears what earlier minutes counted.
    return count != 1
           || run(database, "DELETE FROM limits WHERE minute < $1", {std::to_string(minute)},
                  nullptr, why);
}

// An empty identity selects the whole log, oldest first. rows is replaced only on success and
// keeps its old content if the query fails.
bool read_log(Database &database, const std::string &identity, std::vector<LogRow> &rows,
              std::string &why)
{
    Rows read;
    // The order of these columns must match the order of LogRow's fields, which are filled by
    // position below.
    const std::string columns = "SELECT time, identity, method, address, fingerprint FROM log";
    const bool done = identity.empty() ? run(database, columns + " ORDER BY id", {}, &read, why)
                                       : run(database, columns + " WHERE identity = $1 ORDER BY id",
                                             {identity}, &read, why);
    if (!done)
        return false;
    rows.clear();
    for (std::vector<std::string> &row : read)
        rows.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2]), std::move(row[3]),
                        std::move(row[4])});
    return true;
}

// A full round trip to the database, which shows a lost connection that the handle alone would
// not.
bool database_answers(Database &database, std::string &why)
{
    Rows rows;
    return run(database, "SELECT 1", {}, &rows, why);
}

// The most recently returned connection is lent first, without a test of whether it still works.
bool borrow_database(DatabasePool &pool, Database &database, std::string &why)
{
    {
        const std::lock_guard<std::mutex> held(pool.lock);
        if (!pool.idle.empty()) {
            database = std::move(pool.idle.back());
            pool.idle.pop_back();
            return true;
        }
    }
    // Opened after the lock is released, so a slow connection attempt doesn't hold up threads that
    // borrow or return others.
    return open_database(pool.url, false, database, why);
}

// healthy is the caller's judgement. An unhealthy connection is not put back but ends with the
// by-value parameter. A connection must come back with no transaction open, since the next
// borrower may start one.
void give_back_database(DatabasePool &pool, Database database, bool healthy)
{
    if (!healthy)
        return;
    const std::lock_guard<std::mutex> held(pool.lock);
    pool.idle.push_back(std::move(database));
}
