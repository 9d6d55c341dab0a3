// ibs-git through ibs agent, under real git in a temporary HOME: a commit is signed by the
// agent's key, named by its file or by its identity, with no terminal at all, and git
// verifies it; with the agent killed, an encrypted key has no terminal to ask on, and git
// makes no commit.

#include "tests/support/ibs_agent.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string zoe = "zoe@example.org";

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// zoe's key made into home: in the clear (zoe.key), or encrypted under "correct horse"
// (secret.key), which costs PBKDF2's rounds, for the rows that need it alone.
void make_key(const fs::path &home, const std::string &file)
{
    std::vector<std::string> command{IBS_PATH, "extract", "--authority", "authority.key",
                                     "--id",   zoe,       "--out",       file};
    if (file == "zoe.key")
        command.emplace_back("--no-passphrase");
    else
        command.insert(command.end(), {"--new-passphrase-file", "pass"});
    const Ran ran = run_program(command, home.string());
    EXPECT_EQ(ran.status, 0) << ran.err;
}

// A HOME whose git signs with ibs-git as zoe and trusts the vectors' authority, a
// repository in it, and an agent that holds the key that the row adds.
struct ThroughAgent {
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *added;  // the file given to ibs add
    // cppcheck-suppress unusedStructMember
    const char *signingkey;  // user.signingkey
};

void PrintTo(const ThroughAgent &row, std::ostream *os)
{
    *os << row.name;
}

class GitAgent : public testing::TestWithParam<ThroughAgent> {
protected:
    fs::path home;
    fs::path repo;
    RunningAgent agent;
    std::vector<std::string> environment;

    void SetUp() override
    {
        home = known::folder_with("ibs-git-agent", {"authority.pub", "authority.key"});
        repo = home / "repo";
        write_file(home / "pass", "correct horse\n");
        agent = start_agent(IBS_PATH, home.string());
        environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                       "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C", agent.environment};
        fs::create_directory(repo);
        ASSERT_EQ(git({"init", "-q"}).status, 0);
    }

    void TearDown() override
    {
        EXPECT_TRUE(stop_agent(agent));
        fs::remove_all(home);
    }

    void configure(const std::string &signingkey) const
    {
        write_file(home / ".gitconfig", "[user]\n\tname = Zoe\n\temail = " + zoe
                                            + "\n\tsigningkey = " + signingkey
                                            + "\n[gpg]\n\tformat = x509\n"
                                              "[gpg \"x509\"]\n\tprogram = " IBS_GIT_PATH "\n"
                                              "[ibs]\n\tauthority = ~/authority.pub\n");
    }

    [[nodiscard]] Ran git(const std::vector<std::string> &args) const
    {
        std::vector<std::string> command{"git"};
        command.insert(command.end(), args.begin(), args.end());
        return run_program(command, repo.string(), "", environment);
    }

    [[nodiscard]] Ran add(const std::string &file) const
    {
        return run_program({IBS_PATH, "add", file, "--passphrase-file", "pass"}, home.string(), "",
                           environment);
    }
};

TEST_P(GitAgent, SignsACommitWithNoTerminal)
{
    configure(GetParam().signingkey);
    make_key(home, GetParam().added);
    const Ran added = add(GetParam().added);
    ASSERT_EQ(added.status, 0) << added.err;
    const Ran committed = git({"commit", "-q", "-S", "--allow-empty", "-m", "through the agent"});
    ASSERT_EQ(committed.status, 0) << committed.err;
    const Ran verified = git({"verify-commit", "HEAD"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(git({"log", "-1", "--format=%G? %GS"}).out, "G " + zoe + "\n");
}

const ThroughAgent through_agent[] = {
    {"encrypted_key_file", "secret.key", "~/secret.key"},
    {"identity", "zoe.key", "zoe@example.org"},
};

INSTANTIATE_TEST_SUITE_P(Keys, GitAgent, testing::ValuesIn(through_agent), RowName());

using GitAgentGone = GitAgent;

TEST_F(GitAgentGone, MakesNoCommit)
{
    configure("~/secret.key");
    make_key(home, "secret.key");
    ASSERT_EQ(add("secret.key").status, 0);
    ASSERT_TRUE(stop_agent(agent, SIGKILL));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Ran committed = git({"commit", "-q", "-S", "--allow-empty", "-m", "no agent"});
    EXPECT_NE(committed.status, 0);
    EXPECT_NE(git({"rev-parse", "-q", "--verify", "HEAD"}).status, 0) << "a commit was made";
    fs::remove_all(fs::path(agent.socket).parent_path());
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
