// ibs under valgrind's memcheck: for each command a clean run, and, in ibs's fault-capable
// build, each call site that the command reaches failed once (the first call that reaches
// it). Any memory error or any definite or indirect leak fails the run. ibs-git's signing
// and verifying, where the build has it, are rows too.

#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// valgrind's status when it found an error: one that ibs never returns.
constexpr int memcheck_error = 99;

// Which of a command's call sites its row fails.
enum class Sites {
    all,
    until_key_generated,  // a 3072-bit key takes half a minute to generate under memcheck
    encryption,           // 600,000 iterations of PBKDF2 take seconds under memcheck
    // ibs-git's own calls (the system's and stdio's): the library's beneath it are the
    // sign and verify rows'.
    program_calls,
};

struct Command {
    const char *name;
    std::vector<std::string> args;
    Sites sites;
    bool git = false;  // ibs-git, with a commit's payload on standard input
};

void PrintTo(const Command &row, std::ostream *os)
{
    *os << row.name;
}

const std::string &id = known::identity;

const Command commands[] = {
    {"setup", {"setup", "--out", "ca", "--no-passphrase"}, Sites::until_key_generated},
    {"extract",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "zoe.key", "--no-passphrase"},
     Sites::all},
    {"extract_encrypted",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "zoe.key",
      "--new-passphrase-file", "pass"},
     Sites::encryption},
    {"sign", {"sign", "--key", "user.key", "--out", "fox.sig", "fox.txt"}, Sites::all},
    {"verify", {"verify", "--authority", "authority.pub", "--id", id, "fox.txt"}, Sites::all},
    {"show", {"show", "user.key"}, Sites::all},
#ifdef IBS_GIT_FAULTS_PATH
    {"git_sign", {"--status-fd=2", "-bsau", "~/user.key"}, Sites::program_calls, true},
    {"git_verify", {"--status-fd=1", "--verify", "payload.sig", "-"}, Sites::program_calls, true},
#endif
};

// A commit's payload whose committer is the known identity, and its signature as ibs-git
// makes it (the vectors' user key has no randomness to hide: any signature will do).
const std::string payload = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                            "committer Zoe <"
                            + known::identity + "> 1 +0000\n\nreport\n";

// What runs a row in dir: ibs or ibs-git, fault-capable, with git config trusting the known
// authority alone, by its absolute path as ibs-git requires.
std::vector<std::string> program(const Command &row, const fs::path &dir,
                                 std::vector<std::string> before)
{
    before.insert(before.begin(), {"env", "GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null",
                                   "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=ibs.authority",
                                   "GIT_CONFIG_VALUE_0=" + (dir / "authority.pub").string(),
                                   "HOME=" + dir.string()});
#ifdef IBS_GIT_FAULTS_PATH
    before.emplace_back(row.git ? IBS_GIT_FAULTS_PATH : IBS_FAULTS_PATH);
#else
    (void)row;
    before.emplace_back(IBS_FAULTS_PATH);
#endif
    return before;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder holding the known answers' files, removed with what it holds.
struct Folder {
    fs::path dir;
    Folder()
        : dir(known::folder_with("ibs-memcheck", {"authority.key", "authority.pub", "user.key",
                                                  "fox.txt", "fox.txt.sig"}))
    {
        std::ofstream(dir / "pass", std::ios::binary) << "correct horse\n";
        std::ofstream(dir / "payload", std::ios::binary) << payload;
#ifdef IBS_GIT_FAULTS_PATH
        const Ran made = run_program({IBS_GIT_FAULTS_PATH, "-bsau", "~/user.key"}, dir.string(),
                                     payload, {"HOME=" + dir.string()});
        EXPECT_EQ(made.status, 0) << made.err;
        std::ofstream(dir / "payload.sig", std::ios::binary) << made.out;
#endif
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    Folder(Folder &&) = delete;
    Folder &operator=(Folder &&) = delete;
    ~Folder()
    {
        fs::remove_all(dir);
    }
};

// The call sites that a clean run of the command reaches, as "symbol:nth".
std::vector<std::string> call_sites(const Command &row)
{
    const Folder folder;
    std::vector<std::string> command =
        program(row, folder.dir, {"IBS_FAULT_SITES=" + (folder.dir / ".sites").string()});
    command.insert(command.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(run_program(command, folder.dir.string(), row.git ? payload : "").status, 0);
    std::vector<std::string> sites;
    std::istringstream lines(read_file(folder.dir / ".sites"));
    const std::set<std::string> encryption = {"RAND_bytes", "PKCS8_encrypt_ex", "i2d_X509_SIG"};
    const std::set<std::string> program_calls = {"read",
                                                 "write",
                                                 "open",
                                                 "close",
                                                 "pipe2",
                                                 "posix_spawn_file_actions_init",
                                                 "fputs",
                                                 "waitpid",
                                                 "posix_spawnp",
                                                 "posix_spawn_file_actions_addopen",
                                                 "posix_spawn_file_actions_adddup2"};
    for (std::string line; std::getline(lines, line);) {
        const std::string symbol = line.substr(0, line.find(':'));
        if ((row.sites != Sites::encryption || encryption.count(symbol) != 0)
            && (row.sites != Sites::program_calls || program_calls.count(symbol) != 0))
            sites.push_back(line);
        if (row.sites == Sites::until_key_generated && symbol == "EVP_PKEY_generate")
            break;
    }
    return sites;
}

struct MemcheckRun {
    int status = -1;
    std::string report;  // valgrind's, which --quiet keeps empty when all is well
};

// Runs the command under memcheck, with the call named in fault ("symbol:nth") failing.
MemcheckRun memcheck(const Command &row, const std::string &fault)
{
    const Folder folder;
    const fs::path report = folder.dir.string() + ".report";
    std::vector<std::string> command = program(
        row, folder.dir,
        {"IBS_FAULT=" + fault, VALGRIND_PATH, "--quiet", "--log-file=" + report.string(),
         "--error-exitcode=" + std::to_string(memcheck_error), "--leak-check=full",
         "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect"});
    command.insert(command.end(), row.args.begin(), row.args.end());
    MemcheckRun run;
    run.status = run_program(command, folder.dir.string(), row.git ? payload : "").status;
    run.report = read_file(report);
    fs::remove(report);
    return run;
}

class Memcheck : public testing::TestWithParam<Command> {};

TEST_P(Memcheck, FindsNothingWhenACallFails)
{
    const Command &row = GetParam();
    const MemcheckRun clean = memcheck(row, "");
    EXPECT_EQ(clean.report, "");
    EXPECT_EQ(clean.status, 0);
    const std::vector<std::string> sites = call_sites(row);
    EXPECT_FALSE(sites.empty());
    int failed = 0;
    for (const std::string &site : sites) {
        const MemcheckRun run = memcheck(row, site);
        EXPECT_EQ(run.report, "") << site;
        // A failure is exit 2; a call whose failure ibs absorbs leaves the clean status.
        EXPECT_TRUE(run.status == 2 || run.status == 0) << site << ": exit " << run.status;
        failed += run.status == 2 ? 1 : 0;
    }
    EXPECT_GT(failed, 0) << "no failed call made the command fail";
}

INSTANTIATE_TEST_SUITE_P(Commands, Memcheck, testing::ValuesIn(commands), RowName());

}  // namespace
