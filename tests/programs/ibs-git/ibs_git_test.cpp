// ibs-git as git runs it: real git in a temporary HOME and repository signs commits, tags,
// merges and amended commits with it and verifies them; commits changed after signing,
// untrusted authorities and foreign signatures get git's B and E; a key of another
// committer signs nothing; an encrypted key asks on the terminal. Then ibs-git alone: its
// bad inputs, the forms of its options, and payloads empty and large.

#include "tests/support/terminal.h"

#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char *zoe_email = "zoe@example.org";
const std::string zoe = zoe_email;

// The vectors' authority, which made every key here.
const std::string &fingerprint()
{
    static const std::string a = known::values("fox.values.txt")["A"];
    return a;
}

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A commit's text less its gpgsig header: the payload that was signed.
std::string payload_of(const std::string &commit)
{
    std::string payload;
    bool in_signature = false;
    bool in_header = true;
    std::size_t at = 0;
    while (at < commit.size()) {
        std::size_t end = commit.find('\n', at);
        end = end == std::string::npos ? commit.size() : end + 1;
        const std::string line = commit.substr(at, end - at);
        at = end;
        if (in_header && line == "\n")
            in_header = false;
        if (in_header && line.rfind("gpgsig ", 0) == 0)
            in_signature = true;
        else if (!(in_signature && line[0] == ' '))
            in_signature = false;
        if (!in_signature)
            payload += line;
    }
    return payload;
}

// The armour of the gpgsig header of a commit.
std::string signature_of(const std::string &commit)
{
    std::string signature;
    const std::size_t start = commit.find("\ngpgsig ");
    EXPECT_NE(start, std::string::npos);
    std::size_t at = start + 8;
    for (bool first = true; at < commit.size(); first = false) {
        const std::size_t end = commit.find('\n', at) + 1;
        if (!first && commit[at] != ' ')
            break;
        signature += commit.substr(first ? at : at + 1, end - at - (first ? 0 : 1));
        at = end;
    }
    return signature;
}

// The payload with signature as its gpgsig header, after the committer line.
std::string with_signature(const std::string &payload, const std::string &signature)
{
    std::string header = "gpgsig ";
    for (std::size_t at = 0; at < signature.size();) {
        const std::size_t end = signature.find('\n', at) + 1;
        header += (at == 0 ? "" : " ") + signature.substr(at, end - at);
        at = end;
    }
    const std::size_t committer = payload.find("\ncommitter ");
    const std::size_t after = payload.find('\n', committer + 1) + 1;
    return payload.substr(0, after) + header + payload.substr(after);
}

fs::path &made_keys()
{
    static fs::path dir;
    return dir;
}

void remove_keys()
{
    fs::remove_all(made_keys());
}

// The keys, made once and removed at exit: zoe's and bob's in the clear, zoe's encrypted
// under "correct horse" (secret.key), the vectors' authority (example.pub) and another
// (other.pub).
const fs::path &keys()
{
    static const fs::path dir = [] {
        fs::path made = known::folder_with("ibs-git-keys", {"authority.key"});
        fs::copy_file(known::path("authority.pub"), made / "example.pub");
        fs::copy_file(fs::path(IBS_GIT_TEST_KEYS) / "other.pub", made / "other.pub");
        write_file(made / "pass", "correct horse\n");
        struct Key {
            const char *file;
            const char *id;
            bool encrypted;
        };
        for (const Key &key :
             {Key{"zoe.key", "zoe@example.org", false}, Key{"bob.key", "bob@example.org", false},
              Key{"secret.key", "zoe@example.org", true}}) {
            std::vector<std::string> command{IBS_PATH, "extract", "--authority", "authority.key",
                                             "--id",   key.id,    "--out",       key.file};
            if (key.encrypted)
                command.insert(command.end(), {"--new-passphrase-file", "pass"});
            else
                command.emplace_back("--no-passphrase");
            const Ran ran = run_program(command, made.string());
            EXPECT_EQ(ran.status, 0) << ran.err;
        }
        made_keys() = made;
        (void)std::atexit(remove_keys);
        return made;
    }();
    return dir;
}

// The program name found on PATH, or "" when it is not there.
std::string on_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path == nullptr ? "" : path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path program = fs::path(folder.empty() ? "." : folder) / name;
        if (::access(program.c_str(), X_OK) == 0)
            return program.string();
    }
    return "";
}

// A HOME whose git configuration signs with ibs-git as zoe and trusts example.pub, and a
// repository in it. PATH holds git alone: a signature that is not ibs's finds no gpgsm to
// take it, unless a test puts the machine's PATH back.
class GitHome : public testing::Test {
protected:
    fs::path home;
    fs::path repo;
    std::vector<std::string> environment;

    void SetUp() override
    {
        home = known::folder_with("ibs-git-home", {});
        repo = home / "repo";
        fs::create_directory(home / "bin");
        fs::create_symlink(on_path("git"), home / "bin/git");
        for (const char *key : {"zoe.key", "bob.key", "secret.key", "example.pub", "other.pub"})
            fs::copy_file(keys() / key, home / key);
        write_file(home / ".gitconfig", std::string("[user]\n\tname = Zoe\n\temail = ") + zoe
                                            + "\n\tsigningkey = ~/zoe.key\n"
                                              "[gpg]\n\tformat = x509\n"
                                              "[gpg \"x509\"]\n\tprogram = " IBS_GIT_PATH "\n"
                                              "[ibs]\n\tauthority = ~/example.pub\n"
                                              "[init]\n\tdefaultBranch = main\n");
        environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                       "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C", "PATH=" + (home / "bin").string()};
        fs::create_directory(repo);
        ASSERT_EQ(git({"init", "-q"}).status, 0);
    }

    void TearDown() override { fs::remove_all(home); }

    [[nodiscard]] Ran git(const std::vector<std::string> &args, const std::string &input = "") const
    {
        std::vector<std::string> command{"git"};
        command.insert(command.end(), args.begin(), args.end());
        return run_program(command, repo.string(), input, environment);
    }

    [[nodiscard]] std::string out(const std::vector<std::string> &args) const
    {
        const Ran ran = git(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        return ran.out;
    }

    [[nodiscard]] Ran ibs_git(const std::vector<std::string> &args, const std::string &input) const
    {
        std::vector<std::string> command{IBS_GIT_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return run_program(command, home.string(), input, environment);
    }

    void trust(const std::vector<std::string> &authorities) const
    {
        (void)git({"config", "--global", "--unset-all", "ibs.authority"});
        for (const std::string &authority : authorities)
            ASSERT_EQ(git({"config", "--global", "--add", "ibs.authority", authority}).status, 0);
    }
};

std::string good_line()
{
    return "ibs-git: Good signature from " + zoe + " (authority " + fingerprint() + ")\n";
}

// What git makes, signed, and how git verifies it.
struct Signed {
    const char *name;
    std::vector<std::vector<std::string>> steps;
    std::vector<std::string> verify;
    bool commit;  // HEAD is the signed commit, for git log's %G?
};

void PrintTo(const Signed &row, std::ostream *os)
{
    *os << row.name;
}

const Signed signed_objects[] = {
    {"commit",
     {{"commit", "-q", "-S", "--allow-empty", "-m", "one"}},
     {"verify-commit", "HEAD"},
     true},
    {"tag",
     {{"commit", "-q", "--allow-empty", "-m", "one"}, {"tag", "-s", "v1", "-m", "release one"}},
     {"verify-tag", "v1"},
     false},
    {"merge",
     {{"commit", "-q", "--allow-empty", "-m", "base"},
      {"checkout", "-q", "-b", "side"},
      {"commit", "-q", "--allow-empty", "-m", "side"},
      {"checkout", "-q", "main"},
      {"commit", "-q", "--allow-empty", "-m", "main"},
      {"merge", "-q", "-S", "--no-ff", "-m", "merged", "side"}},
     {"verify-commit", "HEAD"},
     true},
    {"amend",
     {{"commit", "-q", "--allow-empty", "-m", "one"},
      {"commit", "-q", "--amend", "-S", "--allow-empty", "-m", "one, amended"}},
     {"verify-commit", "HEAD"},
     true},
};

class SignsWithGit : public GitHome, public testing::WithParamInterface<Signed> {};

TEST_P(SignsWithGit, AndGitVerifiesIt)
{
    const Signed &row = GetParam();
    for (const std::vector<std::string> &step : row.steps) {
        const Ran ran = git(step);
        ASSERT_EQ(ran.status, 0) << step.front() << ": " << ran.err;
    }
    const Ran verified = git(row.verify);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, good_line());
    if (!row.commit)
        return;
    EXPECT_EQ(out({"log", "-1", "--format=%G? %GS %GF"}), "G " + zoe + " " + fingerprint() + "\n");
    EXPECT_NE(out({"log", "-1", "--show-signature"}).find(good_line()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Objects, SignsWithGit, testing::ValuesIn(signed_objects), RowName());

// A signed commit, changed or re-signed after signing, and the authorities trusted.
struct Verdict {
    const char *name;
    std::string (*change)(const std::string &commit, const fs::path &home);
    std::vector<std::string> authorities;
    char mark;         // git's %G?
    const char *says;  // in ibs-git's line
};

void PrintTo(const Verdict &row, std::ostream *os)
{
    *os << row.name;
}

std::string as_signed(const std::string &commit, const fs::path & /*home*/)
{
    return commit;
}

// The payload signed by ibs itself in another namespace, under git's label.
std::string file_namespace(const std::string &commit, const fs::path &home)
{
    const std::string payload = payload_of(commit);
    const Ran ran = run_program({IBS_PATH, "sign", "--key", "zoe.key", "--out", "-", "-"},
                                home.string(), payload);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string label =
        replaced(replaced(ran.out, "BEGIN IBS SIGNATURE", "BEGIN SIGNED MESSAGE"),
                 "END IBS SIGNATURE", "END SIGNED MESSAGE");
    return with_signature(payload, label);
}

const Verdict verdicts[] = {
    {"good", as_signed, {"~/example.pub"}, 'G', "Good signature from zoe@example.org"},
    {"among_others", as_signed, {"~/other.pub", "~/example.pub"}, 'G', "Good signature"},
    {"message_changed",
     [](const std::string &commit, const fs::path &) {
         return replaced(commit, "\none\n", "\ntwo\n");
     },
     {"~/example.pub"},
     'B',
     "bad signature: "},
    {"tree_changed",
     [](const std::string &commit, const fs::path &) {
         return replaced(commit, "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904",
                         "tree 0000000000000000000000000000000000000000");
     },
     {"~/example.pub"},
     'B',
     "bad signature: "},
    {"committer_changed",
     [](const std::string &commit, const fs::path &) {
         return replaced(commit, "committer Zoe <zoe@example.org>",
                         "committer Bob <bob@example.org>");
     },
     {"~/example.pub"},
     'B',
     "bad signature: made by zoe@example.org, and the payload's committer is bob@example.org"},
    {"commit_time_changed",
     [](const std::string &commit, const fs::path &) {
         const std::size_t at = commit.find("\ncommitter ");
         const std::size_t end = commit.find('\n', at + 1);
         return commit.substr(0, end - 5) + "+0100" + commit.substr(end);
     },
     {"~/example.pub"},
     'B',
     "bad signature: "},
    {"other_namespace",
     file_namespace,
     {"~/example.pub"},
     'B',
     "bad signature: made for another namespace (file)"},
    {"not_a_signature",
     [](const std::string &commit, const fs::path &) {
         return with_signature(payload_of(commit), "-----BEGIN SIGNED MESSAGE-----\n"
                                                   "bm90IGEgc2lnbmF0dXJl\n"
                                                   "-----END SIGNED MESSAGE-----\n");
     },
     {"~/example.pub"},
     'E',
     "not an ibs signature: DER"},
    {"authority_not_trusted", as_signed, {"~/other.pub"}, 'E', "is not among ibs.authority's"},
    {"no_authority", as_signed, {}, 'E', "no authority is trusted"},
    // A FIFO where a trusted key should be is refused, not waited on by every verification.
    {"authority_a_fifo",
     [](const std::string &commit, const fs::path &home) {
         EXPECT_EQ(::mkfifo((home / "fifo.pub").c_str(), 0600), 0);
         return commit;
     },
     {"~/fifo.pub"},
     'E',
     "fifo.pub: is not a regular file"},
};

class GitVerdicts : public GitHome, public testing::WithParamInterface<Verdict> {};

TEST_P(GitVerdicts, AsGitShowsThem)
{
    const Verdict &row = GetParam();
    ASSERT_EQ(git({"commit", "-q", "-S", "--allow-empty", "-m", "one"}).status, 0);
    const std::string changed = row.change(out({"cat-file", "commit", "HEAD"}), home);
    const Ran made = git({"hash-object", "-t", "commit", "-w", "--stdin"}, changed);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string object = made.out.substr(0, made.out.find('\n'));
    trust(row.authorities);

    const Ran verified = git({"verify-commit", object});
    EXPECT_EQ(verified.status == 0, row.mark == 'G') << verified.err;
    EXPECT_EQ(verified.err.rfind("ibs-git: ", 0), 0U) << verified.err;
    EXPECT_NE(verified.err.find(row.says), std::string::npos) << verified.err;
    const std::string shown = out({"log", "-1", "--format=%G?|%GS|%GK", object});
    const std::string key = row.name == std::string("not_a_signature") ? "0" : fingerprint();
    EXPECT_EQ(shown,
              std::string(1, row.mark) + "|" + (row.mark == 'E' ? "" : zoe) + "|" + key + "\n");
    EXPECT_NE(out({"log", "-1", "--show-signature", object}).find(verified.err), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Changes, GitVerdicts, testing::ValuesIn(verdicts), RowName());

using GitSigning = GitHome;

// zoe's key signs as zoe alone: git, whose committer is bob, makes no commit. (git 2.39
// keeps ibs-git's line to itself when signing fails; the refusal's line is IbsGitRefuses'.)
TEST_F(GitSigning, RefusesAnotherCommittersPayload)
{
    const Ran ran =
        git({"-c", "user.email=bob@example.org", "commit", "-S", "--allow-empty", "-m", "x"});
    EXPECT_NE(ran.status, 0);
    EXPECT_NE(ran.err.find("gpg failed to sign the data"), std::string::npos) << ran.err;
    EXPECT_NE(git({"rev-parse", "-q", "--verify", "HEAD"}).status, 0);
}

// `cd ~ && git config --global --add ibs.authority ca.pub` stores ca.pub as it is, and git
// runs ibs-git in the worktree: a repository that commits its own ca.pub, and a commit
// signed under that authority, would vouch for itself. The relative path is refused.
TEST_F(GitSigning, RefusesARelativeAuthority)
{
    fs::copy_file(home / "example.pub", repo / "ca.pub");
    ASSERT_EQ(git({"add", "ca.pub"}).status, 0);
    ASSERT_EQ(git({"commit", "-q", "-S", "-m", "our own authority"}).status, 0);
    (void)git({"config", "--global", "--unset-all", "ibs.authority"});
    const Ran added = run_program({"git", "config", "--global", "--add", "ibs.authority", "ca.pub"},
                                  home.string(), "", environment);
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_EQ(out({"config", "--global", "--get", "ibs.authority"}), "ca.pub\n");

    const Ran verified = git({"verify-commit", "HEAD"});
    EXPECT_NE(verified.status, 0);
    EXPECT_EQ(verified.err,
              "ibs-git: ibs.authority ca.pub is a relative path, which would name a file of the "
              "repository being verified: give it from / or ~/\n");
    EXPECT_EQ(out({"log", "-1", "--format=%G?"}), "E\n");
}

// Another user, with a HOME of their own, clones the repository and sets the verifier's
// lines alone: git shows the signature good.
TEST_F(GitSigning, AFreshCloneVerifiesWithTheVerifiersLines)
{
    ASSERT_EQ(git({"commit", "-q", "-S", "--allow-empty", "-m", "one"}).status, 0);
    const fs::path other = known::folder_with("ibs-git-verifier", {});
    fs::copy_file(keys() / "example.pub", other / "example.pub");
    std::vector<std::string> theirs = environment;
    theirs.insert(theirs.end(),
                  {"HOME=" + other.string(), "XDG_CONFIG_HOME=" + (other / ".config").string()});
    const auto run = [&](const std::vector<std::string> &args) {
        std::vector<std::string> command{"git"};
        command.insert(command.end(), args.begin(), args.end());
        return run_program(command, other.string(), "", theirs);
    };
    for (const std::vector<std::string> &step :
         {std::vector<std::string>{"clone", "-q", repo.string(), "clone"},
          {"config", "--global", "gpg.x509.program", IBS_GIT_PATH},
          {"config", "--global", "--add", "ibs.authority", "~/example.pub"}}) {
        const Ran ran = run(step);
        ASSERT_EQ(ran.status, 0) << step.front() << ": " << ran.err;
    }
    const Ran marked = run({"-C", "clone", "log", "-1", "--format=%G? %GS"});
    EXPECT_EQ(marked.out, "G " + zoe + "\n") << marked.err;
    const Ran verified = run({"-C", "clone", "verify-commit", "HEAD"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, good_line());
    fs::remove_all(other);
}

// A throwaway X.509 certificate and its key in a GNUPGHOME of the test's, trusted there;
// gpg-agent, which gpgsm starts, is stopped when it goes.
struct GpgsmHome {
    fs::path folder;
    std::vector<std::string> environment;

    GpgsmHome(const fs::path &in, std::vector<std::string> base) : folder(in / "gnupg")
    {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        base.push_back("GNUPGHOME=" + folder.string());
        environment = std::move(base);
    }
    GpgsmHome(const GpgsmHome &) = delete;
    GpgsmHome &operator=(const GpgsmHome &) = delete;
    ~GpgsmHome() { (void)gpg({"gpgconf", "--kill", "all"}); }

    [[nodiscard]] Ran gpg(const std::vector<std::string> &command,
                          const std::string &input = "") const
    {
        return run_program(command, folder.string(), input, environment);
    }

    // The certificate's fingerprint, or "" when it could not be made.
    [[nodiscard]] std::string make_certificate(const std::string &email) const
    {
        write_file(folder / "gpgsm.conf", "disable-crl-checks\n");
        write_file(folder / "certificate", "Key-Type: RSA\nKey-Length: 2048\nKey-Usage: sign\n"
                                           "Serial: random\nName-DN: CN=Zoe\nName-Email: "
                                               + email + "\n");
        const Ran made = gpg({"gpgsm", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                              "--armor", "--output", "cert.pem", "--gen-key", "certificate"});
        const Ran imported = gpg({"gpgsm", "--batch", "--import", "cert.pem"});
        const Ran listed = gpg({"gpgsm", "--with-colons", "--list-secret-keys"});
        EXPECT_EQ(made.status + imported.status + listed.status, 0) << made.err << imported.err;
        std::smatch found;
        if (!std::regex_search(listed.out, found, std::regex("\nfpr:::::::::([0-9A-F]{40}):")))
            return "";
        // A self-signed root, trusted for signing: gpgsm then says G.
        write_file(folder / "trustlist.txt", found[1].str() + " S relax\n");
        return found[1].str();
    }
};

// With gpg.x509.program = ibs-git, a commit that real gpgsm signed is still gpgsm's to
// verify: ibs-git hands it over, and git shows what gpgsm itself would.
TEST_F(GitSigning, HandsX509SignaturesToGpgsm)
{
    const char *path = std::getenv("PATH");
    if (on_path("gpgsm").empty())
        GTEST_SKIP() << "no gpgsm on PATH";
    environment.push_back(std::string("PATH=") + (path == nullptr ? "" : path));
    const GpgsmHome gnupg(home, environment);
    environment = gnupg.environment;
    const std::string certificate = gnupg.make_certificate(zoe);
    ASSERT_FALSE(certificate.empty());
    const Ran made = git({"-c", "gpg.x509.program=gpgsm", "-c", "user.signingkey=" + zoe, "commit",
                          "-q", "-S", "--allow-empty", "-m", "by gpgsm"});
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string marks = "--format=%G? %GF";
    const Ran by_gpgsm = git({"-c", "gpg.x509.program=gpgsm", "verify-commit", "HEAD"});
    const Ran through = git({"verify-commit", "HEAD"});
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(through.err, by_gpgsm.err);
    EXPECT_NE(through.err.find("gpgsm: Good signature from"), std::string::npos) << through.err;
    EXPECT_EQ(out({"log", "-1", marks}), "G " + certificate + "\n");
    EXPECT_EQ(out({"log", "-1", marks}), out({"-c", "gpg.x509.program=gpgsm", "log", "-1", marks}));
}

// ibs-git sets libcrypto up without the machine's configuration, as ibs does: one that would
// leave a program nothing to compute with changes nothing.
TEST_F(GitSigning, IgnoresTheMachinesOpenSSLConfiguration)
{
    environment.emplace_back("OPENSSL_CONF=" IBS_CONFIGURATIONS "/legacy-alone.cnf");
    const Ran commit = git({"commit", "-q", "-S", "--allow-empty", "-m", "one"});
    ASSERT_EQ(commit.status, 0) << commit.err;
    const Ran verified = git({"verify-commit", "HEAD"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.err, good_line());
}

// Its usage, in lines of 80 columns at most, and its version, on standard output.
TEST_F(GitSigning, TellsItsUsageAndVersion)
{
    const Ran help = ibs_git({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: ibs-git ", 0), 0U) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80U) << line;
    const Ran version = ibs_git({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("ibs-git 1.0", 0), 0U) << version.out;
    EXPECT_EQ(help.err + version.err, "");
}

// The signature is the profile's, byte for byte under its own label: ibs verifies it.
TEST_F(GitSigning, IbsVerifiesTheSignature)
{
    ASSERT_EQ(git({"commit", "-q", "-S", "--allow-empty", "-m", "one"}).status, 0);
    const std::string commit = out({"cat-file", "commit", "HEAD"});
    write_file(home / "payload", payload_of(commit));
    write_file(home / "payload.sig", replaced(replaced(signature_of(commit), "BEGIN SIGNED MESSAGE",
                                                       "BEGIN IBS SIGNATURE"),
                                              "END SIGNED MESSAGE", "END IBS SIGNATURE"));
    const Ran ran = run_program({IBS_PATH, "verify", "--authority", "example.pub", "--id", zoe,
                                 "--namespace", "git", "payload"},
                                home.string());
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "payload: Good signature from " + zoe + "\n");
}

// git runs ibs-git with an encrypted key while the test's pseudo-terminal is the
// controlling terminal: the passphrase is asked there, and a wrong one makes no commit.
// ibs-git alone, while it asks, holds the key's file and dumps no core. Why it signed
// nothing shows on the terminal too, since git 2.39 keeps ibs-git's standard error to itself.
struct Typed {
    const char *name;
    const char *passphrase;
    bool commits;
    bool through_git = true;        // or ibs-git alone, whose line git 2.39 keeps to itself
    const char *told = "";          // the start of the line after "ibs-git: " on the terminal
    const char *email = zoe_email;  // the committer's
};

void PrintTo(const Typed &row, std::ostream *os)
{
    *os << row.name;
}

const Typed typed[] = {
    {"right_passphrase", "correct horse\n", true},
    {"wrong_passphrase", "correct horse!\n", false, true, "~/secret.key: cannot decrypt it"},
    {"wrong_passphrase_alone", "correct horse!\n", false, false, "~/secret.key: cannot decrypt it"},
    {"another_committer", "correct horse\n", false, true,
     "the key is zoe@example.org's, and the payload's committer is bob@example.org: not signed",
     "bob@example.org"},
};

class GitOnTerminal : public GitHome, public testing::WithParamInterface<Typed> {};

TEST_P(GitOnTerminal, AsksForThePassphrase)
{
    const Typed &row = GetParam();
    Terminal terminal;
    const auto [child, err] = start_on_terminal(terminal, [&](int to) {
        if (!take_terminal(terminal, repo.c_str(), to) || !raise_core_size())
            ::_exit(127);
        for (const std::string &entry : environment)
            (void)putenv(const_cast<char *>(entry.c_str()));
        if (!row.through_git)
            exec_command({IBS_GIT_PATH, "--status-fd=2", "-bsau", "~/secret.key"});
        exec_command({"git", "-c", "user.signingkey=~/secret.key", "-c",
                      std::string("user.email=") + row.email, "commit", "-q", "-S", "--allow-empty",
                      "-m", "secret"});
    });
    ASSERT_GE(child, 0);
    std::string output;
    std::string expected;
    const std::string prompt = "Passphrase for ~/secret.key: ";
    DumpState state;
    if (!row.through_git && read_until(terminal.master, output, prompt))
        state = dump_state(child);
    const bool answered = answer(terminal.master, {{prompt, row.passphrase}}, output, expected);
    const auto [status, said] = end_child(child, answered, terminal.master, output, err);

    ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
    ASSERT_EQ(output.substr(0, expected.size()), expected);
    const std::string told = output.substr(expected.size());
    if (*row.told == '\0')
        EXPECT_EQ(told, "");
    else {
        EXPECT_EQ(told.rfind(std::string("ibs-git: ") + row.told, 0), 0U) << told;
        EXPECT_EQ(told.find("\r\n") + 2, told.size()) << told;
    }
    EXPECT_TRUE(echo_is_on(terminal.slave));
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, row.commits) << said;
    if (!row.through_git) {
        expect_no_core(state);
        EXPECT_EQ(said.rfind("ibs-git: ~/secret.key: cannot decrypt it", 0), 0U) << said;
        EXPECT_EQ(said.find('\n') + 1, said.size()) << said;
        EXPECT_EQ(told, said.substr(0, said.size() - 1) + "\r\n");
        return;
    }
    EXPECT_EQ(git({"rev-parse", "-q", "--verify", "HEAD"}).status == 0, row.commits);
    if (row.commits)
        EXPECT_EQ(out({"log", "-1", "--format=%G? %GS"}), "G " + zoe + "\n");
    else
        EXPECT_NE(said.find("gpg failed to sign the data"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Passphrases, GitOnTerminal, testing::ValuesIn(typed), RowName());

// ibs-git alone, on what it cannot take: one line, exit 2, and on standard output nothing
// but (where git's status descriptor is standard output) the status lines that tell git
// that the signature is not one at all.
struct BadInput {
    const char *name;
    std::vector<std::string> args;
    const char *says;  // the start of the line after "ibs-git: "
    bool unusable_signature;
    const char *committer = "Zoe <zoe@example.org>";  // the payload's
};

void PrintTo(const BadInput &row, std::ostream *os)
{
    *os << row.name;
}

const BadInput bad_inputs[] = {
    {"signature_missing",
     {"--status-fd=1", "--verify", "missing.sig", "-"},
     "missing.sig: cannot open",
     true},
    {"signature_empty",
     {"--status-fd=1", "--verify", "empty.sig", "-"},
     "not an ibs signature: not one PEM",
     true},
    {"signature_folder", {"--status-fd=1", "--verify", "repo", "-"}, "repo: cannot read", true},
    {"signature_noise",
     {"--status-fd=1", "--verify", "noise.sig", "-"},
     "not an ibs signature: larger than 64 KiB",
     true},
    {"signature_under_ibs_label",
     {"--status-fd=1", "--verify", "ibs.sig", "-"},
     "not an ibs signature: not one PEM",
     true},
    {"unknown_option", {"--armor", "-bsau", "~/zoe.key"}, "unknown option --armor", false},
    {"unknown_letter", {"-bsax", "~/zoe.key"}, "unknown option -bsax", false},
    {"no_key", {"--status-fd=2", "-bsa"}, "signing needs -b, -s, -a and -u KEY", false},
    {"u_without_key", {"-bsau"}, "-u needs KEY", false},
    {"verify_without_dash",
     {"--status-fd=1", "--verify", "empty.sig"},
     "--verify takes SIGFILE and -",
     false},
    {"sign_and_verify",
     {"-bsau", "~/zoe.key", "--verify", "empty.sig", "-"},
     "--verify does not sign",
     false},
    {"status_fd_not_a_number",
     {"--status-fd=two", "-bsau", "~/zoe.key"},
     "--status-fd needs",
     false},
    {"nothing_to_do", {"--status-fd=2"}, "nothing to do", false},
    {"key_missing",
     {"--status-fd=2", "-bsau", "~/missing.key"},
     "~/missing.key: cannot open",
     false},
    {"key_name_with_a_colon",
     {"--status-fd=2", "-bsau", "~/zoe.key: Good signature from bob"},
     "~/zoe.key\\x3a Good signature from bob: cannot open",
     false},
    {"key_of_an_authority",
     {"--status-fd=2", "-bsau", "~/authority.key"},
     "~/authority.key: ",
     false},
    {"key_public", {"--status-fd=2", "-bsau", "~/example.pub"}, "~/example.pub: ", false},
    {"key_folder", {"--status-fd=2", "-bsau", "~/repo"}, "~/repo: cannot read", false},
    // git runs ibs-git in the worktree: a relative KEY would be the repository's own file.
    {"key_relative",
     {"--status-fd=2", "-bsau", "./zoe.key"},
     "./zoe.key: a relative path, which would name a file of the repository",
     false},
    // A KEY that is no path names an identity, which only an agent can hold.
    {"key_an_identity_with_no_agent",
     {"--status-fd=2", "-bsau", "zoe.key"},
     "zoe.key: no agent holds this identity's key",
     false},
    {"key_of_another_committer",
     {"--status-fd=2", "-bsau", "~/zoe.key"},
     "the key is zoe@example.org's, and the payload's committer is bob@example.org: not signed",
     false,
     "Bob <bob@example.org>"},
    {"committer_without_email",
     {"--status-fd=2", "-bsau", "~/zoe.key"},
     "the payload's committer line has no <EMAIL>",
     false,
     "Zoe zoe@example.org"},
};

class IbsGitRefuses : public GitHome, public testing::WithParamInterface<BadInput> {};

TEST_P(IbsGitRefuses, WithOneLine)
{
    const BadInput &row = GetParam();
    fs::copy_file(keys() / "authority.key", home / "authority.key");
    write_file(home / "empty.sig", "");
    std::string noise(std::size_t{1} << 20, '\0');
    unsigned state = 1;
    for (char &byte : noise)
        byte = static_cast<char>((state = state * 1103515245U + 12345U) >> 24);
    write_file(home / "noise.sig", noise);
    const std::string payload = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\ncommitter "
                                + std::string(row.committer) + " 1 +0000\n\none\n";
    const Ran signed_ibs = run_program(
        {IBS_PATH, "sign", "--key", "zoe.key", "--namespace", "git", "--out", "ibs.sig", "-"},
        home.string(), payload);
    ASSERT_EQ(signed_ibs.status, 0) << signed_ibs.err;

    const Ran ran = ibs_git(row.args, payload);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err.rfind(std::string("ibs-git: ") + row.says, 0), 0U) << ran.err;
    EXPECT_EQ(ran.err.find('\n') + 1, ran.err.size()) << ran.err;
    EXPECT_EQ(ran.out,
              row.unusable_signature ? "[GNUPG:] NEWSIG\n[GNUPG:] ERRSIG 0 0 0 00 0 4\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, IbsGitRefuses, testing::ValuesIn(bad_inputs), RowName());

// The forms of the signing options that gpgsm takes and git might write.
struct Form {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Form &row, std::ostream *os)
{
    *os << row.name;
}

const Form forms[] = {
    {"together", {"--status-fd=2", "-bsau", "~/zoe.key"}},
    {"apart", {"-b", "-s", "-a", "-u", "~/zoe.key", "--status-fd", "2"}},
    {"key_joined", {"--keyid-format=long", "-bsau~/zoe.key"}},
    {"home_expanded", {"-bsau", "~/zoe.key"}},
};

class IbsGitSigns : public GitHome, public testing::WithParamInterface<Form> {};

TEST_P(IbsGitSigns, WithEachFormOfItsOptions)
{
    const Form &row = GetParam();
    const Ran ran = ibs_git(row.args, "");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.rfind("-----BEGIN SIGNED MESSAGE-----\n", 0), 0U) << ran.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, IbsGitSigns, testing::ValuesIn(forms), RowName());

// Payloads of any size stream through both paths, the empty one (which names no signer)
// included; the status lines are gpgsm's, as git reads them.
struct Size {
    const char *name;
    std::size_t body;  // bytes of the message; 0: the payload is empty
};

void PrintTo(const Size &row, std::ostream *os)
{
    *os << row.name;
}

const Size sizes[] = {{"empty", 0}, {"64_MiB", std::size_t{64} << 20}};

class IbsGitPayloads : public GitHome, public testing::WithParamInterface<Size> {};

TEST_P(IbsGitPayloads, SignAndVerify)
{
    const Size &row = GetParam();
    const std::size_t body = row.body;
    const std::string payload = body == 0 ? std::string()
                                          : "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                                            "committer Zoe <zoe@example.org> 1 +0000\n\n"
                                                + std::string(body, 'x');
    const Ran made = ibs_git({"--status-fd=2", "-bsau", "~/zoe.key"}, payload);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(std::regex_match(made.err, std::regex("\\[GNUPG:\\] BEGIN_SIGNING\n"
                                                      "\\[GNUPG:\\] SIG_CREATED D 0 0 00 [0-9]+ "
                                                      + fingerprint() + "\n")))
        << made.err;
    write_file(home / "payload.sig", made.out);

    const Ran checked = ibs_git({"--status-fd=1", "--verify", "payload.sig", "-"}, payload);
    EXPECT_EQ(checked.status, 0) << checked.err;
    const std::string &a = fingerprint();
    EXPECT_EQ(checked.out, "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG " + a + " " + zoe
                               + "\n[GNUPG:] VALIDSIG " + a + " 0 0 0 0 0 0 0 00 " + a
                               + "\n[GNUPG:] TRUST_FULLY 0 ibs\n");
    EXPECT_EQ(checked.err, good_line());

    const Ran other = ibs_git({"--status-fd=1", "--verify", "payload.sig", "-"}, payload + "y");
    EXPECT_EQ(other.status, 1) << other.err;
    EXPECT_EQ(other.out, "[GNUPG:] NEWSIG\n[GNUPG:] BADSIG " + a + " " + zoe + "\n");

    // The payload streams: memory grows by no more than a few blocks with it.
    constexpr long growth_kib = 4L * 1024;
    const Ran small = ibs_git({"-bsau", "~/zoe.key"}, "");
    EXPECT_LE(made.peak_kib, small.peak_kib + growth_kib) << "signing nothing: " << small.peak_kib;
    EXPECT_LE(checked.peak_kib, small.peak_kib + growth_kib)
        << "signing nothing: " << small.peak_kib;
}

INSTANTIATE_TEST_SUITE_P(Sizes, IbsGitPayloads, testing::ValuesIn(sizes), RowName());

}  // namespace
