#ifndef IBS_TESTS_SUPPORT_IBS_AGENT_H
#define IBS_TESTS_SUPPORT_IBS_AGENT_H

// ibs agent started for a test, as a shell does (eval "$(ibs agent)"), and its requests
// sent raw: a frame is a version byte, a kind, a 4-byte big-endian length and the body.

#include "tests/support/run_program.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

struct RunningAgent {
    std::string socket;
    pid_t pid = -1;
    std::string environment;  // IBS_AGENT_SOCK=..., for run_program
};

// Starts the agent with XDG_RUNTIME_DIR unset (its folder then under /tmp); the test's
// process reaps nothing of it: the agent is in a session of its own, the child of none.
inline RunningAgent start_agent(const std::string &ibs, const std::string &folder)
{
    const Ran ran = run_program({ibs, "agent"}, folder, "", {"XDG_RUNTIME_DIR="});
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::smatch match;
    RunningAgent agent;
    if (std::regex_match(ran.out, match,
                         std::regex("IBS_AGENT_SOCK=(/[^;\n]+); export IBS_AGENT_SOCK;\n"
                                    "IBS_AGENT_PID=([0-9]+); export IBS_AGENT_PID;\n"))) {
        agent.socket = match[1];
        agent.pid = static_cast<pid_t>(std::stol(match[2]));
        agent.environment = "IBS_AGENT_SOCK=" + agent.socket;
    }
    EXPECT_GT(agent.pid, 0) << ran.out;
    return agent;
}

// Ends the agent with sig and, for any signal but SIGKILL, which leaves the socket behind,
// waits up to two seconds for its socket to go.
inline bool stop_agent(RunningAgent &agent, int sig = SIGTERM)
{
    if (agent.pid <= 0)
        return true;
    (void)kill(agent.pid, sig);
    agent.pid = -1;
    if (sig == SIGKILL)
        return true;
    for (int tries = 0; tries < 200; ++tries) {
        if (access(agent.socket.c_str(), F_OK) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline std::string agent_frame(unsigned char kind, const std::string &body)
{
    std::string frame{'\1', static_cast<char>(kind)};
    const auto size = static_cast<unsigned>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((size >> shift) & 0xffU));
    return frame + body;
}

// A connection to the agent's socket, or -1.
inline int agent_connection(const std::string &socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Sends bytes to the agent (its writing half closed after them) and returns what the agent
// answered before it closed the connection; "" when it could not be reached.
inline std::string agent_exchange(const std::string &socket, const std::string &bytes)
{
    const int fd = agent_connection(socket);
    std::string answer;
    if (fd >= 0) {
        (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        (void)shutdown(fd, SHUT_WR);
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
        close(fd);
    }
    return answer;
}

#endif
