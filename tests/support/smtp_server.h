#ifndef IBS_TESTS_SUPPORT_SMTP_SERVER_H
#define IBS_TESTS_SUPPORT_SMTP_SERVER_H

// A real SMTP server on loopback for the email method's tests: Debian's aiosmtpd, which
// writes each message it takes into a Maildir that the test reads.

#include "tests/support/run_program.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace smtp_test {

// A port that was free a moment ago, as the system chose it: for a server that is down.
inline int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        (void)close(fd);
    return port;
}

struct SmtpServer {
    Started started;
    int port = 0;
    std::filesystem::path maildir;
};

// Starts aiosmtpd's SMTP server on a port the system chooses, writing into maildir; port
// stays 0 when it could not. The server says its port itself: a port chosen here and bound
// there could be another's by then, and the test would mail into someone else's server.
inline SmtpServer start_smtp(const std::filesystem::path &maildir)
{
    static const char *const script =
        "import asyncio, signal, sys\n"
        "from aiosmtpd.handlers import Mailbox\n"
        "from aiosmtpd.smtp import SMTP\n"
        "async def main():\n"
        "    loop = asyncio.get_running_loop()\n"
        "    handler = Mailbox(sys.argv[1])\n"
        "    server = await loop.create_server(lambda: SMTP(handler), '127.0.0.1', 0)\n"
        "    print(server.sockets[0].getsockname()[1], flush=True)\n"
        "    stop = loop.create_future()\n"
        "    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)\n"
        "    await stop\n"
        "    server.close()\n"
        "    await server.wait_closed()\n"
        "asyncio.run(main())\n";
    SmtpServer server;
    server.maildir = maildir;
    server.started = start_program({"/usr/bin/python3", "-c", script, maildir.string()}, ".");
    std::string line;
    char c = 0;
    while (line.size() < 16 && read(server.started.out, &c, 1) == 1 && c != '\n')
        line += c;
    if (c == '\n' && !line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        server.port = std::stoi(line);
    if (server.port == 0) {
        (void)kill(server.started.pid, SIGKILL);
        (void)finish_program(server.started);
    }
    return server;
}

inline void stop_smtp(SmtpServer &server)
{
    if (server.port == 0)
        return;
    (void)kill(server.started.pid, SIGTERM);
    (void)finish_program(server.started);
    server.port = 0;
}

// The messages that it took, each as it was stored, in no order.
inline std::vector<std::string> messages(const SmtpServer &server)
{
    std::vector<std::string> found;
    const std::filesystem::path fresh = server.maildir / "new";
    if (!std::filesystem::exists(fresh))
        return found;
    for (const auto &entry : std::filesystem::directory_iterator(fresh)) {
        std::ifstream in(entry.path(), std::ios::binary);
        found.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return found;
}

// The code in a message's body, the line of 8 digits alone; "" when there is none.
inline std::string code_in(const std::string &message)
{
    std::smatch match;
    static const std::regex line("\n +([0-9]{8})\r?\n");
    return std::regex_search(message, match, line) ? match[1].str() : "";
}

// A stored message as Python's email package reads it (its default policy), on standard
// output as one JSON object: "subject" and "body" decoded, "longest" its longest line's
// characters, less the line's end, and "seven_bit" whether every byte is ASCII.
inline Ran read_by_python(const std::filesystem::path &message)
{
    static const char *const script =
        "import email, email.policy, json, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "read = email.message_from_bytes(data, policy=email.policy.default)\n"
        "print(json.dumps({'subject': str(read['subject']), 'body': read.get_content(),\n"
        "                  'longest': max(len(line.rstrip(b'\\r')) for line in "
        "data.split(b'\\n')),\n"
        "                  'seven_bit': all(byte < 128 for byte in data)}))\n";
    return run_program({"/usr/bin/python3", "-c", script, message.string()}, ".");
}

}  // namespace smtp_test

#endif
