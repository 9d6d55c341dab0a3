// ibs killed while it puts a key or a signature in place. Its fault-capable build, in the
// stop mode, halts before each step that changes the folder (and halfway through each
// write), and the test kills it there with SIGKILL: whenever it dies, its output is absent,
// as it was, or complete, and only its temporary file .NAME.XXXXXX may be left beside it.
// Two signers that race for one name: one wins, the other refuses, and the winner's file
// verifies.

#include "library/formats/keys.h"
#include "library/formats/signature.h"
#include "library/profile/operations.h"

#include "tests/programs/ibs/program_folder.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How long a stopped program may take to reach its next stop.
constexpr int step_timeout_ms = 60000;

// This build's fault-capable ibs (whichever program the other tests run) in the stop mode:
// it stops before each step, and goes on when told.
class Stepped {
public:
    Stepped(const std::vector<std::string> &args, const std::string &folder,
            bool no_rename2 = false, const std::string &only = "")
    {
        int go[2];
        int report[2];
        if (pipe2(go, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        // The child's ends alone stay open across its exec.
        (void)fcntl(go[0], F_SETFD, 0);
        (void)fcntl(report[1], F_SETFD, 0);
        std::vector<std::string> environment{"IBS_FAULT_STOPS=" + std::to_string(go[0]) + ","
                                             + std::to_string(report[1])};
        if (no_rename2)
            environment.emplace_back("IBS_FAULT_NO_RENAME2=1");
        if (!only.empty())
            environment.emplace_back("IBS_FAULT_STOP_FILE=" + only);
        std::vector<std::string> command{IBS_FAULTS_PATH};
        command.insert(command.end(), args.begin(), args.end());
        started_ = start_program(command, folder, environment);
        (void)::close(go[0]);
        (void)::close(report[1]);
        go_ = go[1];
        report_ = report[0];
    }
    Stepped(const Stepped &) = delete;
    Stepped &operator=(const Stepped &) = delete;
    Stepped(Stepped &&) = delete;
    Stepped &operator=(Stepped &&) = delete;
    ~Stepped()
    {
        for (const int fd : {go_, report_})
            if (fd >= 0)
                (void)::close(fd);
    }

    // The step that it stopped before, or "" once it runs to its end (or died).
    std::string next_step()
    {
        std::string step;
        pollfd ready{report_, POLLIN, 0};
        char byte = 0;
        while (poll(&ready, 1, step_timeout_ms) == 1 && ::read(report_, &byte, 1) == 1) {
            if (byte == '\n')
                return step;
            step += byte;
        }
        return "";
    }

    void go_on() const { EXPECT_EQ(::write(go_, "g", 1), 1); }

    void kill_now() const { EXPECT_EQ(::kill(started_.pid, SIGKILL), 0); }

    // Lets it run on without stops.
    void release()
    {
        if (go_ >= 0)
            (void)::close(go_);
        go_ = -1;
    }

    // Lets it run on, and waits for its end.
    Ran finish()
    {
        release();
        return finish_program(started_);
    }

private:
    Started started_;
    int go_ = -1;
    int report_ = -1;
};

// A stepped run's command line and stops, as Stepped takes them.
struct Steps {
    std::vector<std::string> args;
    std::string folder;
    bool no_rename2 = false;
    std::string only;
};

// Looks at the folder where a run stopped or died; when says where that was.
using Look = std::function<void(const std::string &when)>;

// One run stopped before each of its steps in turn, the folder looked at each time, then let
// run to its end, which it must reach: seen gets its steps.
void stop_at_each_step(const Steps &steps, const Look &look, std::vector<std::string> &seen)
{
    Stepped run(steps.args, steps.folder, steps.no_rename2, steps.only);
    for (std::string step = run.next_step(); !step.empty(); step = run.next_step()) {
        seen.push_back(step);
        look("stopped before step " + std::to_string(seen.size()) + ", " + step);
        run.go_on();
    }
    const Ran ran = run.finish();
    ASSERT_EQ(ran.status, 0) << ran.err;
}

// Then one run killed before each of the steps seen, after reset has put the folder back: it
// dies of SIGKILL there, and look sees what it left.
void kill_at_each_step(const Steps &steps, const std::vector<std::string> &seen,
                       const std::function<void()> &reset, const Look &look)
{
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const std::string when = "killed before step " + std::to_string(k + 1) + ", " + seen[k];
        reset();
        Stepped run(steps.args, steps.folder, steps.no_rename2, steps.only);
        for (std::size_t j = 0; j < k; ++j) {
            ASSERT_EQ(run.next_step(), seen[j]) << when;
            run.go_on();
        }
        ASSERT_EQ(run.next_step(), seen[k]) << when;
        run.kill_now();
        EXPECT_EQ(run.finish().signal, SIGKILL) << when;
        look(when);
    }
}

const std::string &zoe = known::identity;

// The steps of putting a file in place: a new NAME, NAME replaced, and a new NAME on a file
// system without RENAME_NOREPLACE. The file is synced before it gets its name, and the
// folder after.
const std::vector<std::string> put_new = {"create", "write",     "halfway", "fsync",
                                          "close",  "renameat2", "fsync"};
const std::vector<std::string> put_replacing = {"create", "write",    "halfway", "fsync",
                                                "close",  "renameat", "fsync"};
const std::vector<std::string> put_by_link = {"create", "write",  "halfway",  "fsync",
                                              "close",  "linkat", "unlinkat", "fsync"};

enum class Kind { user_key, signature };

// True when text is a whole output of its kind: bob's user key, or a signature of fox.txt
// by Zoë that verifies.
bool complete(Kind kind, const std::string &text, const std::string &signed_text = "")
{
    const Bytes bytes(text.begin(), text.end());
    const PassphraseSource none = [](Bytes & /*passphrase*/) {
        return Status{IBS_PASSPHRASE_NEEDED, "no passphrase here"};
    };
    if (kind == Kind::user_key) {
        UserKey user;
        return decode_user_key_file(bytes, none, user).ok() && check_user_key(user).ok()
               && user.identity == "bob";
    }
    Signature signature;
    const AuthorityKey authority = known::authority();
    const std::string fox =
        kind == Kind::signature && !signed_text.empty() ? signed_text : known::read("fox.txt");
    FileDigest m{};
    unsigned int length = 0;
    const BnCtxPtr ctx(BN_CTX_new());
    const BignumPtr i(BN_new());
    return decode_signature_file(bytes, signature).ok() && ctx != nullptr && i != nullptr
           && identity_value(i.get(), authority.pub, zoe, ctx.get()).ok()
           && EVP_Digest(fox.data(), fox.size(), m.data(), &length, EVP_sha512(), nullptr) == 1
           && verify_digest(authority.pub, zoe, i.get(), default_namespace, m, signature).ok();
}

struct Crash {
    const char *name;
    std::vector<std::string> args;
    std::string out;  // the file that it puts in place
    Kind kind;
    bool no_rename2;
    std::vector<std::string> steps;  // where it stops, in order
};

void PrintTo(const Crash &row, std::ostream *os)
{
    *os << row.name;
}

const Crash crashes[] = {
    {"new_user_key",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "bob.key",
      "--no-passphrase"},
     "bob.key",
     Kind::user_key,
     false,
     put_new},
    {"user_key_replaced",
     {"extract", "--authority", "authority.key", "--id", "bob", "--out", "user.key",
      "--no-passphrase", "--force"},
     "user.key",
     Kind::user_key,
     false,
     put_replacing},
    {"new_signature",
     {"sign", "--key", "user.key", "--out", "new.sig", "fox.txt"},
     "new.sig",
     Kind::signature,
     false,
     put_new},
    {"signature_replaced",
     {"sign", "--key", "user.key", "--force", "fox.txt"},
     "fox.txt.sig",
     Kind::signature,
     false,
     put_replacing},
    {"new_signature_by_link",
     {"sign", "--key", "user.key", "--out", "new.sig", "fox.txt"},
     "new.sig",
     Kind::signature,
     true,
     put_by_link},
};

class CrashTest : public Folder, public testing::WithParamInterface<Crash> {
protected:
    std::map<std::string, std::string> before;

    void SetUp() override
    {
        Folder::SetUp();
        before = snapshot();
    }

    // The folder as it must be whenever ibs stops or dies: every other file as it was; the
    // output as it was (or absent, if it was), or complete; at most one temporary file, never
    // readable by others when it is a key's.
    void expect_no_partial_file(const std::string &when) const
    {
        const Crash &row = GetParam();
        int temporaries = 0;
        for (const auto &[name, content] : snapshot()) {
            const auto old = before.find(name);
            if (old != before.end() && old->second == content)
                continue;
            if (name == row.out) {
                EXPECT_TRUE(complete(row.kind, content)) << when << ": " << name << " is partial";
                continue;
            }
            EXPECT_EQ(old, before.end()) << when << ": " << name << " changed";
            EXPECT_EQ(name.rfind("." + row.out + ".", 0), 0U) << when << ": " << name;
            EXPECT_EQ(name.size(), row.out.size() + 8) << when << ": " << name;
            struct stat status {};
            ASSERT_EQ(stat((dir / name).c_str(), &status), 0);
            if (row.kind == Kind::user_key) {
                EXPECT_EQ(status.st_mode & 0777U, 0600U) << when << ": " << name;
            }
            ++temporaries;
        }
        EXPECT_LE(temporaries, 1) << when;
        if (before.count(row.out) != 0) {
            EXPECT_TRUE(exists(row.out)) << when << ": the old " << row.out << " is gone";
        }
    }

    // Back to the folder as it was before the run.
    void restore() const
    {
        for (const auto &entry : fs::directory_iterator(dir))
            if (before.count(entry.path().filename().string()) == 0)
                fs::remove(entry.path());
        for (const auto &[name, content] : before)
            write(name, content);
    }
};

TEST_P(CrashTest, LeavesNoPartialFile)
{
    // The stop mode is in this build's fault-capable ibs, whose calls are POSIX's.
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    const Crash &row = GetParam();
    const Steps steps{row.args, dir.string(), row.no_rename2, ""};
    const Look look = [this](const std::string &when) { expect_no_partial_file(when); };
    std::vector<std::string> seen;
    ASSERT_NO_FATAL_FAILURE(stop_at_each_step(steps, look, seen));
    ASSERT_EQ(seen, row.steps);
    EXPECT_TRUE(complete(row.kind, read(row.out)));

    kill_at_each_step(
        steps, seen, [this] { restore(); },
        [&](const std::string &when) {
            look(when);
            // What it left is what the next command finds: run again, the output is whole, or
            // was already in place.
            const Ran again = ibs(row.args);
            EXPECT_TRUE(again.status == 0
                        || again.err.find(": already exists") != std::string::npos)
                << when << ": " << again.err;
            EXPECT_TRUE(complete(row.kind, read(row.out))) << when;
        });
}

INSTANTIATE_TEST_SUITE_P(Outputs, CrashTest, testing::ValuesIn(crashes), RowName());

// setup puts its two files in place one after the other, the secret key first: at every
// step each is absent or complete, and the public key is never there without its key.
class SetupCrash : public Folder {
protected:
    void expect_no_partial_file(const std::map<std::string, std::string> &before,
                                const std::string &when) const
    {
        const PassphraseSource none = [](Bytes & /*passphrase*/) {
            return Status{IBS_PASSPHRASE_NEEDED, "no passphrase here"};
        };
        const auto now = snapshot();
        AuthorityKey key;
        AuthorityPublicKey pub;
        const auto key_file = now.find("ca.key");
        const auto pub_file = now.find("ca.pub");
        if (key_file != now.end()) {
            EXPECT_TRUE(done(decode_authority_key_file(
                Bytes(key_file->second.begin(), key_file->second.end()), none, key)))
                << when << ": ca.key";
        }
        if (pub_file != now.end()) {
            ASSERT_NE(key_file, now.end()) << when << ": ca.pub without ca.key";
            EXPECT_TRUE(done(decode_authority_public_file(
                Bytes(pub_file->second.begin(), pub_file->second.end()), pub)))
                << when << ": ca.pub";
            EXPECT_EQ(pub.fingerprint, key.pub.fingerprint) << when;
        }
        int temporaries = 0;
        for (const auto &[name, content] : now) {
            if (name == "ca.key" || name == "ca.pub" || before.count(name) != 0)
                continue;
            EXPECT_TRUE(name.rfind(".ca.key.", 0) == 0 || name.rfind(".ca.pub.", 0) == 0)
                << when << ": " << name;
            ++temporaries;
        }
        EXPECT_LE(temporaries, 1) << when;
    }
};

TEST_F(SetupCrash, KeyFirstAndNeitherPartial)
{
    // The stop mode is in this build's fault-capable ibs, whose calls are POSIX's.
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    const auto before = snapshot();
    std::vector<std::string> expected = put_new;
    expected.insert(expected.end(), put_new.begin(), put_new.end());
    // Killed halfway through writing the public key, after every step before it was looked at.
    const std::size_t killed_at = put_new.size() + 3;
    ASSERT_EQ(expected[killed_at - 1], "halfway");

    Stepped run({"setup", "--out", "ca", "--no-passphrase"}, dir.string());
    for (std::size_t k = 1; k <= killed_at; ++k) {
        const std::string step = run.next_step();
        ASSERT_EQ(step, expected[k - 1]) << "step " << k;
        expect_no_partial_file(before, "stopped before step " + std::to_string(k) + ", " + step);
        if (k < killed_at)
            run.go_on();
    }
    run.kill_now();
    EXPECT_EQ(run.finish().signal, SIGKILL);
    expect_no_partial_file(before, "killed halfway through ca.pub");
    EXPECT_TRUE(exists("ca.key"));
    EXPECT_FALSE(exists("ca.pub"));
}

// sign --manifest puts the manifest in place, then its signature: stopped before each step
// and killed before each, the manifest is absent or whole, its .sig never there without it,
// and verify passes the release only once both are in place. Run again after a kill, it
// finishes the release or refuses to take what is there for its own.
class ManifestCrash : public Folder {
protected:
    std::string listed;  // the manifest that it writes, as sha512sum --tag writes it

    void make_release()
    {
        fs::remove_all(dir / "rel");
        fs::create_directories(dir / "rel/sub");
        write("rel/a", "alpha\n");
        write("rel/sub/b", "beta\n");
        listed = run_program({"sha512sum", "--tag", "a", "sub/b"}, (dir / "rel").string()).out;
    }

    void expect_no_partial_file(const std::string &when) const
    {
        int temporaries = 0;
        for (const auto &entry : fs::directory_iterator(dir / "rel")) {
            const std::string name = entry.path().filename().string();
            if (name == "a" || name == "sub" || name == "MANIFEST" || name == "MANIFEST.sig")
                continue;
            EXPECT_TRUE((name.rfind(".MANIFEST.", 0) == 0 && name.size() == 16)
                        || (name.rfind(".MANIFEST.sig.", 0) == 0 && name.size() == 20))
                << when << ": " << name;
            ++temporaries;
        }
        EXPECT_LE(temporaries, 1) << when;
        if (exists("rel/MANIFEST")) {
            EXPECT_EQ(read("rel/MANIFEST"), listed) << when;
        }
        const Ran verified = ibs({"verify", "--authority", "authority.pub", "--id", zoe, "-q",
                                  "--manifest", "rel/MANIFEST"});
        if (exists("rel/MANIFEST.sig")) {
            EXPECT_TRUE(exists("rel/MANIFEST")) << when << ": MANIFEST.sig without MANIFEST";
            EXPECT_EQ(verified.status, 0) << when << ": " << verified.err;
        } else {
            EXPECT_EQ(verified.status, 2) << when << ": " << verified.err;
        }
    }
};

TEST_F(ManifestCrash, ManifestFirstAndNeitherPartial)
{
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    const std::vector<std::string> args{"sign", "--key", "user.key", "--manifest", "rel/MANIFEST"};
    const Steps steps{args, dir.string(), false, ""};
    const Look look = [this](const std::string &when) { expect_no_partial_file(when); };
    make_release();
    std::vector<std::string> seen;
    ASSERT_NO_FATAL_FAILURE(stop_at_each_step(steps, look, seen));
    std::vector<std::string> expected = put_new;
    expected.insert(expected.end(), put_new.begin(), put_new.end());
    ASSERT_EQ(seen, expected);
    look("after the call");

    kill_at_each_step(
        steps, seen, [this] { make_release(); },
        [&](const std::string &when) {
            look(when);
            const Ran again = ibs(args);
            EXPECT_TRUE(again.status == 0
                        || again.err.find("MANIFEST: already exists") != std::string::npos)
                << when << ": " << again.err;
            if (again.status != 0) {
                EXPECT_EQ(
                    ibs({"sign", "--key", "user.key", "--force", "--manifest", "rel/MANIFEST"})
                        .status,
                    0)
                    << when;
            }
            EXPECT_TRUE(exists("rel/MANIFEST.sig")) << when;
            look(when + ", then signed again");
        });
}

// Two signers of one name, each held where it gives its file the name (both have found the
// name free by then), and let go together: one wins, the other refuses with one line and
// leaves nothing, and the signature in place verifies.
struct Race {
    const char *name;
    bool no_rename2;
    const char *held_at;
};

void PrintTo(const Race &row, std::ostream *os)
{
    *os << row.name;
}

class RaceTest : public Folder, public testing::WithParamInterface<Race> {};

TEST_P(RaceTest, OneSignerWinsTheOtherRefuses)
{
    // The stop mode is in this build's fault-capable ibs, whose calls are POSIX's.
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    const Race &row = GetParam();
    const auto before = snapshot();
    const std::vector<std::string> args{"sign",  "--key",    "user.key",
                                        "--out", "same.sig", "fox.txt"};
    Stepped first(args, dir.string(), row.no_rename2);
    Stepped second(args, dir.string(), row.no_rename2);
    for (Stepped *run : {&first, &second}) {
        for (std::string step = run->next_step(); step != row.held_at; step = run->next_step()) {
            ASSERT_FALSE(step.empty()) << "it ran to its end without " << row.held_at;
            run->go_on();
        }
    }
    first.release();
    second.release();
    const Ran ran[2] = {first.finish(), second.finish()};

    const int winner = ran[0].status == 0 ? 0 : 1;
    EXPECT_EQ(ran[winner].status, 0) << ran[winner].err;
    EXPECT_EQ(ran[winner].err, "");
    EXPECT_EQ(ran[1 - winner].status, 2);
    EXPECT_EQ(ran[1 - winner].err, "ibs: same.sig: already exists\n");
    EXPECT_TRUE(complete(Kind::signature, read("same.sig")));
    auto after = snapshot();
    after.erase("same.sig");
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Signers, RaceTest,
                         testing::Values(Race{"renamed_without_replacing", false, "renameat2"},
                                         Race{"linked", true, "linkat"}),
                         RowName());

// sign -r -j 8 killed at each step of one file's write while its other threads sign on:
// every file is signed completely or not at all, only temporary files are left beside
// them, and sign -r then signs what is left.
class ThreadedCrash : public Folder {
protected:
    static constexpr int files = 12;
    const std::string chosen = "f05";

    void make_tree() const
    {
        fs::remove_all(dir / "tree");
        fs::create_directories(dir / "tree");
        for (int k = 0; k < files; ++k)
            write(name(k), content(k));
    }

    static std::string name(int k)
    {
        return "tree/f" + std::string(k < 10 ? "0" : "") + std::to_string(k);
    }
    static std::string content(int k) { return "file " + std::to_string(k) + "\n"; }

    void expect_whole_or_absent(const std::string &when) const
    {
        for (const auto &entry : fs::directory_iterator(dir / "tree")) {
            const std::string base = entry.path().filename().string();
            if (base.size() == 3)
                continue;  // a signed file
            if (base[0] == '.') {
                EXPECT_EQ(base.size(), std::string(".f00.sig.XXXXXX").size())
                    << when << ": " << base;
                continue;
            }
            const int k = std::stoi(base.substr(1, 2));
            EXPECT_EQ(base, name(k).substr(5) + ".sig") << when;
            EXPECT_TRUE(complete(Kind::signature, read("tree/" + base), content(k)))
                << when << ": " << base << " is partial";
        }
    }
};

TEST_F(ThreadedCrash, EveryFileSignedWhollyOrNotAtAll)
{
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    const Steps steps{{"sign", "--key", "user.key", "-r", "-j", "8", "tree"},
                      dir.string(),
                      false,
                      chosen + ".sig"};
    const Look look = [this](const std::string &when) { expect_whole_or_absent(when); };
    std::vector<std::string> seen;
    make_tree();
    ASSERT_NO_FATAL_FAILURE(stop_at_each_step(steps, look, seen));
    // The chosen file's own steps, then its folder's sync, which it shares with its chunk.
    ASSERT_EQ(seen, put_new);
    kill_at_each_step(
        steps, seen, [this] { make_tree(); },
        [&](const std::string &when) {
            look(when);
            const Ran again = ibs({"sign", "--key", "user.key", "-r", "tree"});
            EXPECT_EQ(again.status, 0) << when << ": " << again.err;
            for (int f = 0; f < files; ++f)
                EXPECT_TRUE(complete(Kind::signature, read(name(f) + ".sig"), content(f)))
                    << when << ": " << name(f);
        });
}

// A folder of the tree swapped for a link to another folder while sign -r runs (here while
// it puts another folder's signature in place): what the walk found there is not read,
// signed or written through the link, and the call says so.
class SwappedFolder : public Folder {};

TEST_F(SwappedFolder, IsRefusedNotFollowed)
{
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    write("victim/x", "x\n");
    fs::create_directories(dir / "tree/a");
    fs::create_directories(dir / "tree/sub");
    write("tree/a/y", "y\n");
    write("tree/sub/x", "x\n");
    Stepped run({"sign", "--key", "user.key", "-r", "-j", "1", "tree"}, dir.string(), false,
                "y.sig");
    ASSERT_EQ(run.next_step(), "create");
    fs::rename(dir / "tree/sub", dir / "tree/old");
    fs::create_directory_symlink("../victim", dir / "tree/sub");
    const Ran ran = run.finish();
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, "ibs: tree/sub/x: its folder was replaced while ibs walked it: not "
                       "followed\nibs: 1 signed, 0 already signed, 1 failed\n");
    EXPECT_FALSE(exists("victim/x.sig"));
    EXPECT_FALSE(exists("tree/old/x.sig"));
    EXPECT_TRUE(complete(Kind::signature, read("tree/a/y.sig"), "y\n"));
}

// The same swap while sign --manifest puts its manifest in place: the manifest holds what
// the walk hashed, and verify --manifest then reports the link and every file that it hid,
// so that the swapped release never verifies.
TEST_F(SwappedFolder, AfterTheManifestIsHashedNeverVerifies)
{
    if (windows_program())
        GTEST_SKIP() << "the stop mode does not reach a Windows build";
    write("victim/x", "evil\n");
    fs::create_directories(dir / "rel/sub");
    write("rel/a", "a\n");
    write("rel/sub/x", "x\n");
    Stepped run({"sign", "--key", "user.key", "--manifest", "rel/MANIFEST"}, dir.string(), false,
                "MANIFEST");
    ASSERT_EQ(run.next_step(), "create");
    fs::rename(dir / "rel/sub", dir / "old");
    fs::create_directory_symlink("../victim", dir / "rel/sub");
    const Ran ran = run.finish();
    EXPECT_EQ(ran.status, 0) << ran.err;
    const Ran checked =
        ibs({"verify", "--authority", "authority.pub", "--id", zoe, "--manifest", "rel/MANIFEST"});
    EXPECT_EQ(checked.status, 2);
    EXPECT_EQ(checked.err, "ibs: sub/x: missing\nibs: sub: is a symbolic link, not in the "
                           "manifest\nibs: 1 good, 0 bad, 1 missing, 0 unreadable, 1 not in the "
                           "manifest\n");
}

}  // namespace
