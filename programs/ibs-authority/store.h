#ifndef IBS_AUTHORITY_STORE_H
#define IBS_AUTHORITY_STORE_H

// The database that holds the tokens (their SHA-256 alone), the codes of the email method,
// the limits' counts and the issuance log: SQLite for one instance, or PostgreSQL, which any
// number of instances share. One schema for both, made and migrated by the program (its
// version in the table schema_version). Every call returns true, or false with the
// database's reason in why; a connection whose call failed is closed, and a new one opened
// when it is next needed.

#include "core/owned.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

inline void close_sqlite(sqlite3 *database)
{
    (void)sqlite3_close_v2(database);
}
using SqlitePtr = Owned<sqlite3, close_sqlite>;
using PostgresPtr = Owned<PGconn, PQfinish>;

// One connection: to SQLite or to PostgreSQL, whichever the URL names.
struct Database {
    SqlitePtr sqlite;
    PostgresPtr postgres;
};

// Opens the database that url names ("sqlite:PATH" or a postgresql:// URI), and while
// migrating makes or updates its tables first.
bool open_database(const std::string &url, bool migrating, Database &database, std::string &why);

// A token's row, made for identity and good until expires.
bool add_token(Database &database, const std::string &hash, const std::string &identity,
               std::int64_t made, std::int64_t expires, std::string &why);

// Whether the token whose hash is given is one that identity may use now: unspent, not
// expired, made for it. The hashes are compared in constant time.
bool token_usable(Database &database, const std::string &hash, const std::string &identity,
                  std::int64_t now, bool &usable, std::string &why);

// A row of the issuance log.
struct LogRow {
    std::string time;  // RFC 3339, UTC
    std::string identity;
    std::string method;  // "token" or "email"
    std::string address;
    std::string fingerprint;
};

// In one transaction: the token spent, if it still is usable, and the log's row written.
// won tells whether this call spent it; true with won false when another did first.
bool spend_token(Database &database, const std::string &hash, std::int64_t now, const LogRow &row,
                 bool &won, std::string &why);

// The email method's codes. Counts one more code sent to identity in the hour given and says
// how many it was sent in it; uncount takes one back, for a code whose mail did not go.
bool count_code_sent(Database &database, const std::string &identity, std::int64_t hour,
                     std::int64_t &count, std::string &why);
bool uncount_code_sent(Database &database, const std::string &identity, std::int64_t hour,
                       std::string &why);

// How many wrong codes were tried for identity on the day given (days since the epoch).
bool code_failures_on(Database &database, const std::string &identity, std::int64_t day,
                      std::int64_t &count, std::string &why);

// identity's code, by its hash, good until expires: it replaces, and so spends, an earlier.
bool add_code(Database &database, const std::string &identity, const std::string &hash,
              std::int64_t made, std::int64_t expires, std::string &why);

// In one transaction: a try of row.identity's code, whose hash is given (compared in constant
// time). Where it is right and the code usable, the code is spent and the log's row written,
// and won is true. Otherwise the try counts: the code's third spends it, and each is one of
// the identity's failures of the day.
bool spend_code(Database &database, const std::string &hash, std::int64_t now, const LogRow &row,
                bool &won, std::string &why);

// Counts one more request of address in the minute given and says how many it has made in
// it; counts of earlier minutes go.
bool count_request(Database &database, const std::string &address, std::int64_t minute,
                   std::int64_t &count, std::string &why);

// The log, oldest first: every row, or identity's alone where it is not empty.
bool read_log(Database &database, const std::string &identity, std::vector<LogRow> &rows,
              std::string &why);

// Whether the database answers.
bool database_answers(Database &database, std::string &why);

// Connections for the server's threads: each request borrows one and gives it back; one
// whose call failed is dropped, so that the next request connects anew.
struct DatabasePool {
    std::string url;
    std::mutex lock;
    std::vector<Database> idle;
};

bool borrow_database(DatabasePool &pool, Database &database, std::string &why);
void give_back_database(DatabasePool &pool, Database database, bool healthy);

#endif
