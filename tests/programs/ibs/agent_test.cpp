// ibs agent as a process: ibs add gives it an encrypted key once, and ibs sign then signs
// with it, a file or a release's manifest, with no terminal and no passphrase; a key whose lifetime
// ends is dropped; bad requests are refused and the agent goes on answering; another user gets
// nothing of it.

#include "tests/support/ibs_agent.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string zoe = "zoe@example.org";

// zoe's key, encrypted under "correct horse", made once and removed at exit.
const fs::path &encrypted_key_folder()
{
    static const fs::path dir = [] {
        fs::path made = known::folder_with("ibs-agent-keys", {"authority.key"});
        std::ofstream(made / "pass", std::ios::binary) << "correct horse\n";
        const Ran ran = run_program({IBS_PATH, "extract", "--authority", "authority.key", "--id",
                                     zoe, "--out", "zoe.enc", "--new-passphrase-file", "pass"},
                                    made.string());
        EXPECT_EQ(ran.status, 0) << ran.err;
        (void)std::atexit([] { fs::remove_all(encrypted_key_folder()); });
        return made;
    }();
    return dir;
}

class Agent : public testing::Test {
protected:
    fs::path dir;
    RunningAgent agent;

    void SetUp() override
    {
        dir = known::folder_with("ibs-agent", {"authority.pub", "fox.txt", "user.key"});
        agent = start_agent(IBS_PATH, dir.string());
    }

    // zoe.enc and its passphrase file, for the tests that need a key that only the agent
    // can sign with (the others take the vectors' key, which costs no PBKDF2).
    void encrypted() const
    {
        for (const char *file : {"zoe.enc", "pass"})
            fs::copy_file(encrypted_key_folder() / file, dir / file);
    }

    void TearDown() override
    {
        EXPECT_TRUE(stop_agent(agent)) << "the agent's socket outlived SIGTERM";
        fs::remove_all(dir);
    }

    [[nodiscard]] Ran ibs(const std::vector<std::string> &args) const
    {
        std::vector<std::string> command{IBS_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return run_program(command, dir.string(), "", {agent.environment});
    }

    // Signs fox.txt anew with no passphrase to give: only the agent can.
    [[nodiscard]] Ran sign() const
    {
        fs::remove(dir / "fox.txt.sig");
        return ibs({"sign", "--key", "zoe.enc", "fox.txt"});
    }

    // Signs the release in rel anew, as sign() does fox.txt.
    [[nodiscard]] Ran sign_release() const
    {
        return ibs({"sign", "--key", "zoe.enc", "--force", "--manifest", "rel/MANIFEST"});
    }

    [[nodiscard]] std::string list() const
    {
        const Ran ran = ibs({"add", "--list"});
        EXPECT_EQ(ran.status, 0) << ran.err;
        return ran.out;
    }
};

TEST_F(Agent, SignsWithTheKeyAddedOnceAndDropsItWhenRemoved)
{
    encrypted();
    const Ran added = ibs({"add", "zoe.enc", "--passphrase-file", "pass"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_TRUE(std::regex_match(list(), std::regex(zoe + " SHA256:[0-9a-f]{64} forever\n")))
        << list();
    const Ran signed_file = sign();
    ASSERT_EQ(signed_file.status, 0) << signed_file.err;
    const Ran verified = ibs({"verify", "--authority", "authority.pub", "--id", zoe, "fox.txt"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    // A release's manifest too.
    fs::create_directory(dir / "rel");
    fs::copy_file(dir / "fox.txt", dir / "rel" / "fox.txt");
    const Ran released = sign_release();
    ASSERT_EQ(released.status, 0) << released.err;
    const Ran checked =
        ibs({"verify", "--authority", "authority.pub", "--id", zoe, "--manifest", "rel/MANIFEST"});
    EXPECT_EQ(checked.status, 0) << checked.err;

    ASSERT_EQ(ibs({"add", "--remove", zoe}).status, 0);
    EXPECT_EQ(list(), "The agent holds no key.\n");
    for (const Ran &unheld : {sign(), sign_release()}) {
        EXPECT_EQ(unheld.status, 2);
        EXPECT_NE(unheld.err.find("no terminal"), std::string::npos) << unheld.err;
    }
    EXPECT_EQ(ibs({"add", "--remove", zoe}).status, 2);
}

TEST_F(Agent, DropsAKeyWhenItsLifetimeEnds)
{
    const Ran added = ibs({"add", "user.key", "--lifetime", "1s"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(list().find(known::identity), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(list(), "The agent holds no key.\n");
}

TEST_F(Agent, IsGoneWhenItsSocketIsRefused)
{
    encrypted();
    ASSERT_TRUE(stop_agent(agent, SIGKILL));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A killed agent leaves its socket, which refuses: ibs sign does as with no agent.
    const Ran unheld = sign();
    EXPECT_EQ(unheld.status, 2);
    EXPECT_NE(unheld.err.find("no terminal"), std::string::npos) << unheld.err;
    fs::remove_all(fs::path(agent.socket).parent_path());
}

// Whether fd has nothing to read, its end neither: the agent has neither answered nor closed
// it.
bool still_waited_on(int fd)
{
    pollfd watched{fd, POLLIN, 0};
    return poll(&watched, 1, 0) == 0;
}

// A client that connects and sends nothing, and one that sends part of a request, hold no
// other up: ibs sign, which only the agent can sign for, is answered while both are still
// waited on. The agent keeps 32 such clients: one more, and the oldest is refused.
TEST_F(Agent, ServesOthersWhileClientsStall)
{
    encrypted();
    ASSERT_EQ(ibs({"add", "zoe.enc", "--passphrase-file", "pass"}).status, 0);
    const int silent = agent_connection(agent.socket);
    const int partial = agent_connection(agent.socket);
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    const std::string part = agent_frame(6, std::string(80, 'x')).substr(0, 9);
    ASSERT_EQ(send(partial, part.data(), part.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(part.size()));

    const Ran signed_file = sign();
    EXPECT_EQ(signed_file.status, 0) << signed_file.err;
    EXPECT_TRUE(still_waited_on(silent));
    EXPECT_TRUE(still_waited_on(partial));

    std::vector<int> more;
    more.reserve(31);
    for (int k = 0; k < 31; ++k)
        more.push_back(agent_connection(agent.socket));
    pollfd watched{silent, POLLIN, 0};
    ASSERT_EQ(poll(&watched, 1, 5000), 1) << "the oldest client was not refused";
    char answer[64] = {};
    const ssize_t got = read(silent, answer, sizeof answer);
    ASSERT_GT(got, 6);
    EXPECT_EQ(std::string(answer + 6, static_cast<std::size_t>(got - 6)),
              "too many clients at once");
    EXPECT_TRUE(still_waited_on(partial));
    for (const int fd : more)
        close(fd);
    close(silent);
    close(partial);
    EXPECT_NE(list().find(zoe), std::string::npos);
}

// A request the agent refuses, and the status byte of its answer: 1 not held, 2 refused.
struct BadRequest {
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    std::string bytes;
    // cppcheck-suppress unusedStructMember
    char status;
};

void PrintTo(const BadRequest &row, std::ostream *os)
{
    *os << row.name;
}

std::string by_identity(const std::string &id)
{
    std::string body{'\1', '\0', static_cast<char>(id.size())};
    return body + id;
}

const BadRequest bad_requests[] = {
    {"short_header", std::string("\1\2\0", 3), 2},
    {"truncated_body",
     agent_frame(6, "").substr(0, 5)
         + std::string("\0\x40"
                       "abc",
                       5),
     2},
    {"oversized", std::string("\1\2\0\x10\0\0", 6), 2},
    {"unknown_version", std::string("\2\2\0\0\0\0", 6), 2},
    {"unknown_kind", agent_frame(99, ""), 2},
    {"malformed_selector", agent_frame(5, std::string("\7", 1)), 2},
    {"wrong_identity", agent_frame(5, by_identity("bob@example.org")), 1},
    {"sign_with_wrong_identity",
     agent_frame(6,
                 by_identity("bob@example.org") + std::string("\0\3git", 5) + std::string(64, 'm')),
     1},
    {"add_of_no_key", agent_frame(1, std::string(36, '\0') + "not a key"), 2},
};

class AgentRefuses : public Agent, public testing::WithParamInterface<BadRequest> {};

// The vectors' key, in the clear, is added with no PBKDF2 to pay.
TEST_P(AgentRefuses, AndGoesOn)
{
    ASSERT_EQ(ibs({"add", "user.key"}).status, 0);
    const std::string answer = agent_exchange(agent.socket, GetParam().bytes);
    ASSERT_GE(answer.size(), 6U) << "no answer";
    EXPECT_EQ(answer[0], '\1');
    EXPECT_EQ(answer[1], GetParam().status) << answer.substr(6);
    // Still there, with its key.
    EXPECT_NE(list().find(known::identity), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Requests, AgentRefuses, testing::ValuesIn(bad_requests), RowName());

// Another user, even one let through the folder's and the socket's modes, is refused by its
// uid.
// The user nobody, or a skip when this test cannot act as another user.
const passwd *nobody_user(passwd &entry, std::vector<char> &strings)
{
    passwd *found = nullptr;
    if (geteuid() != 0 || getpwnam_r("nobody", &entry, strings.data(), strings.size(), &found) != 0)
        return nullptr;
    return found;
}

// What a child wrote on its pipe until it closed it; the child must exit with 0.
std::string said_by_child(pid_t child, int pipe_end)
{
    std::string said;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_end, buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<std::size_t>(got));
    close(pipe_end);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
    return said;
}

TEST_F(Agent, AnswersNoOtherUser)
{
    passwd entry{};
    std::vector<char> strings(4096);
    const passwd *nobody = nobody_user(entry, strings);
    if (nobody == nullptr)
        GTEST_SKIP() << "only root, on a system with the user nobody, can run a client as another";
    ASSERT_EQ(ibs({"add", "user.key"}).status, 0);
    ASSERT_EQ(chmod(fs::path(agent.socket).parent_path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(agent.socket.c_str(), 0666), 0);
    int answers[2];
    ASSERT_EQ(pipe(answers), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(3);
        const std::string answer = agent_exchange(
            agent.socket, agent_frame(6, by_identity(known::identity) + std::string("\0\3git", 5)
                                             + std::string(64, 'm')));
        if (write(answers[1], answer.data(), answer.size()) < 0)
            _exit(4);
        _exit(0);
    }
    close(answers[1]);
    const std::string answer = said_by_child(child, answers[0]);
    ASSERT_GE(answer.size(), 6U);
    EXPECT_EQ(answer[1], '\2');
    EXPECT_EQ(answer.substr(6), "the agent answers its own user only");
}

// A socket that another user listens on is no agent of ours: ibs add sends it nothing, since
// what it sends is the key in the clear.
TEST_F(Agent, GivesNoKeyToAnotherUsersAgent)
{
    passwd entry{};
    std::vector<char> strings(4096);
    const passwd *nobody = nobody_user(entry, strings);
    if (nobody == nullptr)
        GTEST_SKIP() << "only root, on a system with the user nobody, can listen as another user";
    const fs::path folder = dir / "theirs";
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const std::string socket = (folder / "agent.sock").string();
    int ready[2];
    int received[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(received), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 || listener < 0
            || bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || chmod(socket.c_str(), 0666) != 0 || listen(listener, 1) != 0
            || write(ready[1], "r", 1) != 1)
            _exit(3);
        pollfd watched{listener, POLLIN, 0};
        std::size_t count = 0;
        if (poll(&watched, 1, 10000) == 1) {
            const int connection = accept(listener, nullptr, nullptr);
            char buffer[4096];
            ssize_t got = 0;
            while (connection >= 0 && (got = read(connection, buffer, sizeof buffer)) > 0)
                count += static_cast<std::size_t>(got);
        }
        const std::string said = std::to_string(count);
        _exit(write(received[1], said.data(), said.size()) < 0 ? 4 : 0);
    }
    close(ready[1]);
    close(received[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user's listener did not start";
    close(ready[0]);

    const Ran added =
        run_program({IBS_PATH, "add", "user.key"}, dir.string(), "", {"IBS_AGENT_SOCK=" + socket});
    EXPECT_EQ(added.status, 2);
    EXPECT_NE(added.err.find("is not this user's"), std::string::npos) << added.err;
    EXPECT_EQ(said_by_child(child, received[0]), "0") << "bytes sent to another user's socket";
}

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
