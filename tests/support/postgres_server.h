#ifndef IBS_TESTS_SUPPORT_POSTGRES_SERVER_H
#define IBS_TESTS_SUPPORT_POSTGRES_SERVER_H

// A PostgreSQL of a test's own: a cluster made by initdb in a fresh folder, listening on a
// Unix socket there alone (no TCP), stopped and removed at the end. As root, its programs
// run as the postgres user, which initdb insists on.

#include "tests/support/run_program.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace authority_test {

struct Postgres {
    std::filesystem::path folder;
    std::string url;  // libpq's URI for its database "postgres"
    std::string why;  // what failed, when url is empty
};

// The path of one of PostgreSQL's programs.
inline std::string postgres_program(const char *name)
{
    return std::string(IBS_POSTGRES_BIN) + "/" + name;
}

// Runs a PostgreSQL program, as the postgres user when the test is root.
inline Ran run_postgres_program(const Postgres &postgres, std::vector<std::string> command)
{
    if (geteuid() == 0)
        command.insert(command.begin(), {"runuser", "-u", "postgres", "--"});
    return run_program(command, postgres.folder.string());
}

inline Postgres start_postgres()
{
    Postgres postgres;
    postgres.folder =
        std::filesystem::temp_directory_path() / ("ibs-postgres-" + std::to_string(getpid()));
    std::filesystem::remove_all(postgres.folder);
    std::filesystem::create_directory(postgres.folder);
    if (geteuid() == 0) {
        passwd entry{};
        passwd *user = nullptr;
        char names[1024];
        if (getpwnam_r("postgres", &entry, names, sizeof names, &user) != 0 || user == nullptr
            || chown(postgres.folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            postgres.why = "no postgres user to run PostgreSQL as";
            return postgres;
        }
    }
    const std::string data = (postgres.folder / "data").string();
    Ran ran =
        run_postgres_program(postgres, {postgres_program("initdb"), "-D", data, "-A", "trust", "-U",
                                        "ibs", "-E", "UTF8", "--locale=C", "--no-sync"});
    if (ran.status == 0)
        ran = run_postgres_program(
            postgres, {postgres_program("pg_ctl"), "-D", data, "-l",
                       (postgres.folder / "log").string(), "-w", "-o",
                       "-k " + postgres.folder.string()
                           + " -c listen_addresses= -c fsync=off -c max_connections=100",
                       "start"});
    if (ran.status != 0) {
        postgres.why = ran.out + ran.err;
        return postgres;
    }
    postgres.url = "postgresql:///postgres?host=" + postgres.folder.string() + "&user=ibs";
    return postgres;
}

// Stops it at once (nothing of it is kept) and, with remove, takes its folder away.
inline void stop_postgres(const Postgres &postgres, bool remove = true)
{
    (void)run_postgres_program(postgres, {postgres_program("pg_ctl"), "-D",
                                          (postgres.folder / "data").string(), "-m", "immediate",
                                          "-w", "stop"});
    if (remove)
        std::filesystem::remove_all(postgres.folder);
}

// Starts a stopped one again.
inline bool restart_postgres(const Postgres &postgres)
{
    return run_postgres_program(
               postgres,
               {postgres_program("pg_ctl"), "-D", (postgres.folder / "data").string(), "-l",
                (postgres.folder / "log").string(), "-w", "-o",
                "-k " + postgres.folder.string() + " -c listen_addresses= -c fsync=off", "start"})
               .status
           == 0;
}

// Runs a PostgreSQL client program (psql, pg_dump) against its database named database, with
// args after the connection's.
inline Ran run_postgres_client(const Postgres &postgres, const char *program,
                               const std::string &database, std::vector<std::string> args)
{
    args.insert(args.begin(), {postgres_program(program), "-h", postgres.folder.string(), "-U",
                               "ibs", "-d", database});
    return run_postgres_program(postgres, args);
}

// SQL run by psql, stopped at its first error: its output, unaligned, a row a line.
inline Ran run_sql(const Postgres &postgres, const std::string &database, const std::string &sql)
{
    return run_postgres_client(postgres, "psql", database,
                               {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sql});
}

// libpq's URI for another database of the same PostgreSQL.
inline std::string database_url(const Postgres &postgres, const std::string &database)
{
    return "postgresql:///" + database + "?host=" + postgres.folder.string() + "&user=ibs";
}

}  // namespace authority_test

#endif
