// Every call of ibs that can fail, made to fail in turn, every occurrence of it, for every
// command, in-process through the faultable copy of ibs's code: each run either fails as a
// failure must (exit 2, one "ibs: " line, no more on standard output than a clean run had
// begun to print, no output file and no temporary file) or absorbs the failure and does
// exactly what a clean run does. ibs-git's signing and verifying are rows too, where the
// build has it, with its own "ibs-git: " line and, for a verification that fails, gpgsm's
// ERRSIG for git. The authority's key in a SoftHSM token is a row too, where softhsm2 is
// installed: its module's PKCS#11 calls fail in turn with the rest, and no run leaves the
// module initialized or a session open.

#include "tests/programs/ibs/in_process.h"
#include "tests/support/fault_injection.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/sweep_summary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#else
#include "tests/support/softhsm_token.h"
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    int checked = -1;         // the check's exit status, when one ran
    int token_left_open = 0;  // the token's initialisations and sessions left open
    std::string out;
    std::string err;
    std::map<std::string, std::string> files;   // the folder afterwards
    std::map<std::string, std::string> before;  // and before the run
};

// Read whole, not a character at a time: each run snapshots its folder.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Every file beneath dir, by its path there.
std::map<std::string, std::string> snapshot(const fs::path &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = read_file(entry.path());
    return files;
}

// A new file for a redirected stream, never inherited; bytes pass unchanged.
int create_sink(const fs::path &to)
{
#ifdef _WIN32
    return _wopen(to.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
    return open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
#endif
}

// Standard input from a file for as long as it lives.
struct Feed {
    int saved;
    explicit Feed(const fs::path &from) : saved(dup(STDIN_FILENO))
    {
#ifdef _WIN32
        const int fd = _wopen(from.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
        const int fd = open(from.c_str(), O_RDONLY | O_CLOEXEC);
#endif
        EXPECT_GE(fd, 0);
        EXPECT_GE(dup2(fd, STDIN_FILENO), 0);
        (void)close(fd);
    }
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;
    Feed(Feed &&) = delete;
    Feed &operator=(Feed &&) = delete;
    ~Feed()
    {
        (void)dup2(saved, STDIN_FILENO);
        (void)close(saved);
    }
};

// Sends one standard stream to a file for as long as it lives.
struct Redirect {
    int stream;
    int saved;
    explicit Redirect(int which, const fs::path &to) : stream(which), saved(dup(which))
    {
        const int fd = create_sink(to);
        EXPECT_GE(fd, 0);
        EXPECT_GE(dup2(fd, which), 0);
        (void)close(fd);
    }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;
    Redirect(Redirect &&) = delete;
    Redirect &operator=(Redirect &&) = delete;
    ~Redirect()
    {
        (void)dup2(saved, stream);
        (void)close(saved);
    }
};

Outcome run_in_folder(const std::vector<std::string> &args, const std::string &symbol, int nth,
                      const std::vector<std::string> &check = {}, bool git = false);

// A commit's payload whose committer is the known identity, which git hands ibs-git.
const std::string payload = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                            "author Zoe <"
                            + known::identity
                            + "> 1 +0000\n"
                              "committer Zoe <"
                            + known::identity + "> 1 +0000\n\nreport\n";

#ifdef IBS_GIT_ROWS
// The payload's signature, as ibs-git makes it for git.
const std::string &git_signature()
{
    static const std::string signature = [] {
        const Outcome made = run_in_folder({"-bsau", "~/user.key"}, "", 0, {}, true);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.out;
    }();
    return signature;
}
#endif

// The known user key encrypted under the passphrase file's "correct horse", as ibs writes it.
const std::string &encrypted_user_key()
{
    static const std::string key = [] {
        Outcome made =
            run_in_folder({"extract", "--authority", "authority.key", "--id", known::identity,
                           "--out", "secret.key", "--new-passphrase-file", "pass"},
                          "", 0);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.files["secret.key"];
    }();
    return key;
}

// The manifest of a folder that holds sub/fox.txt, and its signature, as sign --manifest
// writes them.
const std::map<std::string, std::string> &signed_release()
{
    static const std::map<std::string, std::string> files = [] {
        Outcome made =
            run_in_folder({"sign", "--key", "user.key", "--manifest", "tree/MANIFEST"}, "", 0);
        EXPECT_EQ(made.status, 0) << made.err;
        return std::map<std::string, std::string>{
            {"MANIFEST", made.files["tree/MANIFEST"]},
            {"MANIFEST.sig", made.files["tree/MANIFEST.sig"]}};
    }();
    return files;
}

// Runs ibs (or ibs-git, given the payload on standard input) in a fresh folder holding the
// known answers' files (and secret.key or payload.sig when the command reads it), with the
// nth call of symbol failing ("" fails none, but counts every call).
Outcome run_in_folder(const std::vector<std::string> &args, const std::string &symbol, int nth,
                      const std::vector<std::string> &check, bool git)
{
    const fs::path dir = known::folder_with(
        "ibs-fault", {"authority.key", "authority.pub", "user.key", "fox.txt", "fox.txt.sig"});
    const fs::path streams = dir.string() + ".streams";
    fs::create_directory(streams);
    std::ofstream(dir / "pass", std::ios::binary) << "correct horse\n";
    std::ofstream(dir / "new", std::ios::binary) << "battery staple\n";
    if (std::find(args.begin(), args.end(), "--pkcs11") != args.end())
        std::ofstream(dir / "pin", std::ios::binary) << "1234\n";  // the token's
    if (std::find(args.begin(), args.end(), "secret.key") != args.end()
        && args.front() != "extract")
        std::ofstream(dir / "secret.key", std::ios::binary) << encrypted_user_key();
    // The folders that -r walks: tree to sign, signed to verify.
    for (const char *folder : {"tree", "signed"}) {
        if (std::none_of(args.begin(), args.end(),
                         [&](const std::string &arg) { return arg.rfind(folder, 0) == 0; }))
            continue;
        fs::create_directories(dir / folder / "sub");
        fs::copy_file(dir / "fox.txt", dir / folder / "sub/fox.txt");
        if (std::string(folder) == "signed")
            fs::copy_file(dir / "fox.txt.sig", dir / folder / "sub/fox.txt.sig");
    }
    // A release signed by its manifest, to verify.
    if (std::any_of(args.begin(), args.end(),
                    [](const std::string &arg) { return arg.rfind("release/", 0) == 0; })) {
        fs::create_directories(dir / "release/sub");
        fs::copy_file(dir / "fox.txt", dir / "release/sub/fox.txt");
        for (const auto &[name, content] : signed_release())
            std::ofstream(dir / "release" / name, std::ios::binary) << content;
    }
    std::ofstream(dir / "payload", std::ios::binary) << payload;
#ifdef IBS_GIT_ROWS
    if (std::find(args.begin(), args.end(), "payload.sig") != args.end())
        std::ofstream(dir / "payload.sig", std::ios::binary) << git_signature();
    // The git config that ibs-git runs trusts the known authority, and no other, by its
    // absolute path, as ibs-git requires.
    (void)setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    (void)setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    (void)setenv("GIT_CONFIG_COUNT", "1", 1);
    (void)setenv("GIT_CONFIG_KEY_0", "ibs.authority", 1);
    (void)setenv("GIT_CONFIG_VALUE_0", (dir / "authority.pub").c_str(), 1);
    // A key file is named from ~/ or /, never relative to the worktree.
    (void)setenv("HOME", dir.c_str(), 1);
    const auto run = git ? ibs_git_in_process : ibs_in_process;
#else
    const auto run = ibs_in_process;
    (void)git;
#endif

    Outcome outcome;
    const fs::path back = fs::current_path();
    fs::current_path(dir);
    {
        outcome.before = snapshot(dir);
        (void)std::fflush(nullptr);
        const Feed in(dir / "payload");
        const Redirect out(STDOUT_FILENO, streams / "out");
        const Redirect err(STDERR_FILENO, streams / "err");
        fault::arm(symbol, nth);
        outcome.status = run(args);
        outcome.token_left_open = fault::token_left_open();
        fault::disarm();
        (void)std::fflush(nullptr);
    }
    outcome.out = read_file(streams / "out");
    // A run that succeeded must have made what a clean run makes: check verifies it, with
    // standard output as out.sig.
    if (outcome.status == 0 && !check.empty()) {
        std::ofstream(dir / "out.sig", std::ios::binary) << outcome.out;
        const Feed in(dir / "payload");
        const Redirect out(STDOUT_FILENO, streams / "check");
        const Redirect err(STDERR_FILENO, streams / "check");
        outcome.checked = run(check);
        (void)std::fflush(nullptr);
        fs::remove(dir / "out.sig");
    }
    fs::current_path(back);
    outcome.err = read_file(streams / "err");
    outcome.files = snapshot(dir);
    fs::remove_all(dir);
    fs::remove_all(streams);
    return outcome;
}

struct Command {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    bool random_output = false;        // setup prints the fingerprint of a new key
    std::vector<std::string> check{};  // what must accept a run's work when it succeeds
    // The calls failed, when not all: the rest are another row's, and each run of this one
    // spends a fifth of a second deriving a key. (Windows opens a file with _wopen.)
    std::set<std::string> only{};
    // ibs-git's rows run it, and their check, with the payload as input.
    const char *program = "ibs";
    // What a failed run may print besides what a clean one begins to: the status lines that
    // tell git the signature could not be checked.
    const char *failed_verdict = nullptr;
    // Files that the command replaces in place: a failed run leaves each byte for byte as it
    // was, a run that succeeded has changed it.
    std::vector<std::string> replaced{};
};

void PrintTo(const Command &row, std::ostream *os)
{
    *os << row.name;
}

const std::string &id = known::identity;

// The calls that ibs passphrase's row fails. Under Wine, where each run is slow, Windows' own
// file calls alone: libcrypto's are the same calls as on POSIX systems, swept there.
#ifdef _WIN32
const std::set<std::string> passphrase_calls = {"_wopen",      "read",        "close",
                                                "CreateFileW", "WriteFile",   "FlushFileBuffers",
                                                "CloseHandle", "MoveFileExW", "DeleteFileW"};
#else
const std::set<std::string> passphrase_calls = {};
#endif

const Command commands[] = {
    {"setup", {"setup", "--out", "ca", "--no-passphrase"}, {"ca.key", "ca.pub"}, true},
    {"extract",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "zoe.key", "--no-passphrase"},
     {"zoe.key"}},
    {"extract_encrypted",
     {"extract", "--authority", "authority.key", "--id", id, "--out", "zoe.key",
      "--new-passphrase-file", "pass"},
     {"zoe.key"}},
    {"sign",
     {"sign", "--key", "user.key", "--out", "fox.sig", "fox.txt"},
     {"fox.sig"},
     false,
     {"verify", "--authority", "authority.pub", "--id", id, "--signature", "fox.sig", "fox.txt"}},
    {"sign_with_encrypted_key",
     {"sign", "--key", "secret.key", "--passphrase-file", "pass", "--out", "fox.sig", "fox.txt"},
     {"fox.sig"},
     false,
     {"verify", "--authority", "authority.pub", "--id", id, "--signature", "fox.sig", "fox.txt"},
     {"open", "_wopen", "read", "close", "PKCS12_pbe_crypt_ex"}},
    {"sign_to_standard_output",
     {"sign", "--key", "user.key", "--out", "-", "fox.txt"},
     {},
     true,
     {"verify", "--authority", "authority.pub", "--id", id, "--signature", "out.sig", "fox.txt"}},
    {"verify", {"verify", "--authority", "authority.pub", "--id", id, "fox.txt"}, {}},
    {"show", {"show", "user.key"}, {}},
    // Each derivation from a passphrase is a copy of the clean run's.
    {"passphrase",
     {"passphrase", "secret.key", "--passphrase-file", "pass", "--new-passphrase-file", "new"},
     {},
     false,
     {"sign", "--key", "secret.key", "--passphrase-file", "new", "--out", "-", "fox.txt"},
     passphrase_calls,
     "ibs",
     nullptr,
     {"secret.key"}},
    {"sign_folder",
     {"sign", "--key", "user.key", "-r", "-j", "1", "tree"},
     {"tree/sub/fox.txt.sig"},
     false,
     {"verify", "--authority", "authority.pub", "--id", id, "-r", "tree"},
     {}},
    // A release's manifest, then its signature: neither is left when either fails.
    {"sign_manifest",
     {"sign", "--key", "user.key", "-j", "1", "--manifest", "tree/MANIFEST"},
     {"tree/MANIFEST", "tree/MANIFEST.sig"},
     false,
     {"verify", "--authority", "authority.pub", "--id", id, "--manifest", "tree/MANIFEST"},
     {}},
    {"verify_manifest",
     {"verify", "--authority", "authority.pub", "--id", id, "-j", "1", "--manifest",
      "release/MANIFEST"},
     {},
     false,
     {},
     {}},
    {"verify_folder",
     {"verify", "--authority", "authority.pub", "--id", id, "-r", "-j", "1", "signed"},
     {},
     false,
     {},
     {}},
#ifndef _WIN32
    // The authority's key in a token, by its URI: the module's loading and each of its calls.
    {"extract_from_token",
     {"extract", "--pkcs11", softhsm::uri("ca", "pin"), "--id", id, "--out", "zoe.key",
      "--no-passphrase"},
     {"zoe.key"}},
    // Threads that the system refuses: the work is done on those it gave, or on none.
    // (Windows' threads are std::thread's, whose system calls are not the program's.)
    {"verify_on_threads",
     {"verify", "--authority", "authority.pub", "--id", id, "-j", "3", "fox.txt",
      "signed/sub/fox.txt"},
     {},
     false,
     {},
     {"pthread_create"}},
#endif
#ifdef IBS_GIT_ROWS
    {"git_sign", {"-bsau", "~/user.key"}, {}, true, {"--verify", "out.sig", "-"}, {}, "ibs-git"},
    {"git_verify",
     {"--status-fd=1", "--verify", "payload.sig", "-"},
     {},
     false,
     {},
     {},
     "ibs-git",
     "[GNUPG:] NEWSIG\n[GNUPG:] ERRSIG "},
#endif
};

bool runs_git(const Command &row)
{
    return std::string(row.program) == "ibs-git";
}

// The verdict of a verification that failed: the row's two status lines.
bool printed_failed_verdict(const Outcome &run, const Command &command)
{
    return command.failed_verdict != nullptr && run.out.rfind(command.failed_verdict, 0) == 0
           && run.out.find('\n', run.out.find('\n') + 1) + 1 == run.out.size();
}

// A temporary file that the run left, or "".
std::string temporary_file(const Outcome &run)
{
    for (const auto &[file, content] : run.files) {
        (void)content;
        if (fs::path(file).filename().string().rfind('.', 0) == 0)
            return file;
    }
    return "";
}

// What a run left that none may: a temporary file, or the token's module initialized or a
// session open; "" for none.
std::string left_behind(const Outcome &run)
{
    const std::string temporary = temporary_file(run);
    if (!temporary.empty())
        return "left the temporary file " + temporary;
    if (run.token_left_open != 0)
        return "left the token's module initialized or a session open";
    return "";
}

// Standard error less its summary, for a row that walks folders or spreads its files over
// threads: such a call ends in one.
std::string without_summary(const std::string &err, const Command &command)
{
    const auto given = [&](const char *option) {
        return std::find(command.args.begin(), command.args.end(), option) != command.args.end();
    };
    if (!(given("-r") || given("-j")) || err.empty())
        return err;
    const std::size_t last = err.rfind('\n', err.size() - 2);
    const std::string line = err.substr(last == std::string::npos ? 0 : last + 1);
    // sign --manifest's: what it wrote, or that it wrote nothing.
    const bool summary = line.find(" signed, ") != std::string::npos
                         || line.find(" good, ") != std::string::npos
                         || line.find(" files listed in ") != std::string::npos
                         || line.find("MANIFEST: not written (") != std::string::npos;
    return summary ? err.substr(0, err.size() - line.size()) : err;
}

// What is wrong with the files that the command replaces in place, or "": a run that
// succeeded replaced each, one that failed left each as it was.
std::string replaced_fault(Outcome &run, const Command &command, bool succeeded)
{
    for (const std::string &file : command.replaced) {
        const bool same = run.files.count(file) != 0 && run.files[file] == run.before[file];
        if (succeeded && same)
            return "succeeded without replacing " + file;
        if (!succeeded && !same)
            return "failed but changed " + file;
    }
    return "";
}

// Empty when the run failed as a failure must, or did exactly what the clean run did;
// otherwise what was wrong.
std::string judge(Outcome run, const Command &command, Outcome clean)
{
    run.err = without_summary(run.err, command);
    clean.err = without_summary(clean.err, command);
    const std::vector<std::string> &outputs = command.outputs;
    // What a run prints, or may have begun to print when its printing failed.
    const auto printed_as_clean = [&](bool whole) {
        if (command.random_output)
            return whole ? run.out.size() == clean.out.size() : run.out.size() <= clean.out.size();
        return whole ? run.out == clean.out : clean.out.rfind(run.out, 0) == 0;
    };
    std::string left = left_behind(run);
    if (!left.empty())
        return left;
    if (run.checked > 0)
        return "succeeded with work that does not check";
    // A line for the person on standard error (ibs-git's verdict) that could not be written
    // is lost: there is nowhere left to say so, and the verdict stands.
    const bool said_as_clean = run.err == clean.err || run.err.empty();
    if (run.status == clean.status && printed_as_clean(true) && said_as_clean) {
        for (const std::string &output : outputs)
            if (run.files.count(output) == 0)
                return "succeeded without writing " + output;
        return replaced_fault(run, command, true);
    }
    if (run.status != 2)
        return "exited " + std::to_string(run.status);
    if (run.err.rfind(std::string(command.program) + ": ", 0) != 0
        || run.err.find('\n') + 1 != run.err.size())
        return "said \"" + run.err + "\"";
    // A failed write to standard output may have let part of it through, never more; or it
    // printed the verdict of failure.
    if (!printed_as_clean(false) && !printed_failed_verdict(run, command))
        return "printed \"" + run.out + "\"";
    for (const std::string &output : outputs)
        if (run.files.count(output) != 0)
            return "failed but left " + output;
    return replaced_fault(run, command, false);
}

class FailureTable : public testing::TestWithParam<Command> {};

#ifndef _WIN32
// The suite's one SoftHSM token, made on first use and removed at exit.
bool token_made()
{
    static const struct Token {
        fs::path dir = fs::temp_directory_path() / ("ibs-fault-token-" + std::to_string(getpid()));
        bool made = softhsm::make(dir);
        Token() = default;
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        Token(Token &&) = delete;
        Token &operator=(Token &&) = delete;
        ~Token() { fs::remove_all(dir); }
    } token;
    return token.made;
}
#endif

TEST_P(FailureTable, EveryFailingCallFailsTheCommandCleanly)
{
    const Command &row = GetParam();
#ifndef _WIN32
    const bool token = std::find(row.args.begin(), row.args.end(), "--pkcs11") != row.args.end();
    if (token && !softhsm::here())
        GTEST_SKIP() << "softhsm2 is not installed";
    ASSERT_TRUE(!token || token_made()) << "the token could not be made";
#endif
    // Each run of setup makes a key, and each of a key's encryption and decryption derives
    // one from the passphrase, a few tenths of a second apiece: all but the clean run's are
    // copies of its own.
    const fault::ReusedWork reused;
    const Outcome clean = run_in_folder(row.args, "", 0, {}, runs_git(row));
    ASSERT_EQ(clean.status, 0) << clean.err;
    // "allocation" counts the calloc calls again.
    std::map<std::string, int> calls = fault::all_calls();
    calls.erase("allocation");
    if (!row.only.empty())
        for (auto call = calls.begin(); call != calls.end();)
            call = row.only.count(call->first) == 0 ? calls.erase(call) : std::next(call);
    ASSERT_FALSE(calls.empty());

    int runs = 0;
    // Signing's products depend on its nonce, so a run may end before its nth call: that
    // run failed nothing, and absorbed nothing either.
    int not_reached = 0;
    std::set<std::string> absorbed;
    for (const auto &[symbol, count] : calls) {
        for (int k = 1; k <= count; ++k) {
            const Outcome run = run_in_folder(row.args, symbol, k, row.check, runs_git(row));
            const std::string fault = judge(run, row, clean);
            EXPECT_EQ(fault, "") << "call " << k << " of " << symbol << ": " << run.err;
            // A token's call that fails is named, with its answer.
            if (symbol.rfind("C_", 0) == 0 && run.status == 2) {
                EXPECT_NE(run.err.find("the token's " + symbol + " failed (0x"), std::string::npos)
                    << "call " << k << " of " << symbol << ": " << run.err;
            }
            if (fault::calls(symbol) < k)
                ++not_reached;
            else if (run.status == clean.status)
                absorbed.insert(symbol);
            ++runs;
        }
    }
    std::cout << sweep_summary(runs, not_reached, calls.size(), absorbed);
}

INSTANTIATE_TEST_SUITE_P(Commands, FailureTable, testing::ValuesIn(commands), RowName());

}  // namespace
