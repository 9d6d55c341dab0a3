// ibs enrol as ibs runs it: the command lines that it refuses before it asks any server, and
// each time nothing written; a server that cannot be reached; ibs without ibs-enrol beside
// it; and against a real ibs-authority with a test CA, a key that signs for the authority's
// public key alone, what it refuses of the server and the server of it, and the new
// passphrase asked on the terminal.

#include "tests/support/authority_server.h"
#include "tests/support/known_answers.h"
#include "tests/support/row_name.h"
#include "tests/support/run_program.h"
#include "tests/support/smtp_server.h"
#include "tests/support/terminal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using authority_test::write_file;

// The vectors' authority.
const std::string &fingerprint()
{
    static const std::string a = known::values("fox.values.txt")["A"];
    return a;
}

// A folder of its own for each case, with a token, the vectors' authority and a key file
// already there.
class EnrolFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder = known::folder_with("ibs-enrol", {"authority.pub"});
        write_file(folder / "token", "abcdefghijklmnopqrstuvwxyz\n");
        write_file(folder / "empty-token", "\n");
        write_file(folder / "taken.key", "not to be touched\n");
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// A call that is whole but for its row's change: the option to leave out, and words to add.
struct Refused {
    // cppcheck-suppress unusedStructMember ; read by RowName through GetParam()
    const char *name;
    const char *left_out;  // an option left out with its value, or ""
    std::vector<std::string> added;
    const char *says;  // in the one line on standard error
};

std::vector<std::string> enrol_words(const Refused &row)
{
    const std::vector<std::pair<std::string, std::string>> whole = {
        {"--server", "https://127.0.0.1:1"},  // where nothing listens
        {"--fingerprint", fingerprint()},    {"--id", "alice@example.org 2027"},
        {"--token-file", "token"},           {"--out", "alice.key"},
    };
    std::vector<std::string> words = {IBS_PATH, "enrol"};
    for (const auto &[option, value] : whole)
        if (option != row.left_out) {
            words.push_back(option);
            words.push_back(value);
        }
    words.insert(words.end(), row.added.begin(), row.added.end());
    return words;
}

class EnrolRefuses : public EnrolFolder, public testing::WithParamInterface<Refused> {};

const Refused refused_rows[] = {
    {"no_server", "--server", {"--no-passphrase"}, "ibs: enrol: needs --server URL"},
    {"no_pin",
     "--fingerprint",
     {"--no-passphrase"},
     "ibs: enrol: needs one of --authority PREFIX.pub and --fingerprint HEX"},
    {"both_pins",
     "",
     {"--authority", "authority.pub", "--no-passphrase"},
     "ibs: enrol: --authority and --fingerprint exclude each other"},
    {"no_id", "--id", {"--no-passphrase"}, "ibs: enrol: needs --id ID"},
    {"no_token",
     "--token-file",
     {"--no-passphrase"},
     "ibs: enrol: needs one of --token-file FILE and --email"},
    {"token_and_email",
     "",
     {"--email", "--no-passphrase"},
     "ibs: enrol: --token-file and --email exclude each other"},
    {"code_file_without_email",
     "",
     {"--code-file", "token", "--no-passphrase"},
     "ibs: enrol: --code-file goes with --email"},
    {"no_out", "--out", {"--no-passphrase"}, "ibs: enrol: needs --out FILE"},
    {"short_hex",
     "--fingerprint",
     {"--fingerprint", std::string(63, 'a'), "--no-passphrase"},
     "ibs: enrol: --fingerprint takes 64 hexadecimal digits"},
    {"not_hex",
     "--fingerprint",
     {"--fingerprint", std::string(63, 'a') + "g", "--no-passphrase"},
     "ibs: enrol: --fingerprint takes 64 hexadecimal digits"},
    {"http",
     "--server",
     {"--server", "http://127.0.0.1:1", "--no-passphrase"},
     "ibs: enrol: --server takes an https:// URL"},
    {"no_scheme",
     "--server",
     {"--server", "127.0.0.1:1", "--no-passphrase"},
     "ibs: enrol: --server takes an https:// URL"},
    {"existing_out",
     "--out",
     {"--out", "taken.key", "--no-passphrase"},
     "ibs: taken.key: already exists"},
    {"standard_output",
     "--out",
     {"--out", "-", "--no-passphrase"},
     "ibs: enrol: writes the user key to a file"},
    {"bad_identity", "--id", {"--id", " alice", "--no-passphrase"}, "ibs: --id  alice: "},
    {"no_token_file",
     "--token-file",
     {"--token-file", "absent", "--no-passphrase"},
     "ibs: absent: "},
    {"empty_token",
     "--token-file",
     {"--token-file", "empty-token", "--no-passphrase"},
     "ibs: empty-token: holds no token"},
    {"public_key_not_there",
     "--fingerprint",
     {"--authority", "absent.pub", "--no-passphrase"},
     "ibs: absent.pub: "},
    {"no_terminal_for_passphrase",
     "",
     {},
     "ibs: alice.key: no terminal to ask for its new passphrase"},
    {"nothing_listens", "", {"--no-passphrase"}, "ibs: https://127.0.0.1:1: cannot reach it: "},
};

TEST_P(EnrolRefuses, WithOneLineAndNothingWritten)
{
    const Refused &row = GetParam();
    const Ran ran = run_program(enrol_words(row), folder.string());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.err.rfind(row.says, 0), 0U) << ran.err;
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(folder / "alice.key"));
    std::ifstream taken(folder / "taken.key");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "not to be touched\n");
}

INSTANTIATE_TEST_SUITE_P(Enrol, EnrolRefuses, testing::ValuesIn(refused_rows), RowName());

// ibs built without its client, or installed without it, says so and asks nothing.
TEST_F(EnrolFolder, WithoutItsClientSaysSo)
{
    fs::copy_file(IBS_PATH, folder / "ibs", fs::copy_options::overwrite_existing);
    std::vector<std::string> words = enrol_words({"whole", "", {"--no-passphrase"}, ""});
    words.front() = (folder / "ibs").string();
    const Ran ran = run_program(words, folder.string());
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.err, "ibs: enrol: ibs-enrol is not installed beside this program, in "
                           + folder.string() + "/\n");
}

// What a call against the real server is given, and how it ends.
enum class Pin { fingerprint, public_key, other };
enum class Token { fresh, wrong, spent };

struct Served {
    // cppcheck-suppress unusedStructMember ; read by RowName through GetParam()
    const char *name;
    Pin pin;
    Token token;
    bool ca_file;     // --ca-file with the test CA, else the system's roots alone
    bool passphrase;  // --new-passphrase-file, else --no-passphrase
    const char *id;   // the identity asked for
    // After "ibs: https://ADDRESS: ": "" for a key written, nullptr for the reason that the
    // server gives for id with a token it never made.
    const char *says;
};

using authority_test::alice;

const Served served_rows[] = {
    {"by_fingerprint", Pin::fingerprint, Token::fresh, true, false, "alice@example.org 2027", ""},
    {"by_public_key_encrypted", Pin::public_key, Token::fresh, true, true, "alice@example.org 2027",
     ""},
    {"another_authority", Pin::other, Token::fresh, true, false, "alice@example.org 2027",
     "its authority is 7aeb22e16315ed63f6fb56077294f4bb36e334401c165af1e066905b0db52116, not the "
     "pinned 0aeb22e16315ed63f6fb56077294f4bb36e334401c165af1e066905b0db52116: no key was asked "
     "for"},
    // The server's reason, which for a 401 is the same for each token that it refuses.
    {"wrong_token", Pin::fingerprint, Token::wrong, true, false, "alice@example.org 2027", nullptr},
    {"spent_token", Pin::fingerprint, Token::spent, true, false, "alice@example.org 2027", nullptr},
    {"identity_not_allowed", Pin::fingerprint, Token::fresh, true, false, "bob@example.com",
     nullptr},
    {"unknown_ca", Pin::fingerprint, Token::fresh, false, false, "alice@example.org 2027",
     "its certificate is not trusted: "},
};

// A fresh folder with the authority, the test CA and a server that runs there.
class ServedFolder : public testing::Test {
protected:
    void SetUp() override
    {
        folder = authority_test::authority_folder();
        ASSERT_FALSE(folder.empty()) << "openssl could not make the certificates";
        write_file(folder / "authority.toml", authority_test::configuration("sqlite:ibs.db"));
        server = authority_test::start_server(folder, "authority.toml");
        ASSERT_FALSE(server.address.empty()) << server.said;
        url = "https://" + server.address;
    }
    void TearDown() override
    {
        (void)authority_test::stop_server(server);
        fs::remove_all(folder);
    }

    [[nodiscard]] Ran run(const std::vector<std::string> &words) const
    {
        return run_program(words, folder.string());
    }

    // A token that the administrator made for id, in a file.
    void make_token(const std::string &id, const fs::path &file) const
    {
        const Ran ran =
            run({IBS_AUTHORITY_PATH, "token", "--config", "authority.toml", "--id", id});
        ASSERT_EQ(ran.status, 0) << ran.err;
        write_file(file, ran.out);
    }

    // The reason that the server gives when asked for id's key with a token it never made.
    [[nodiscard]] std::string server_reason(const std::string &id) const
    {
        authority_test::Request request;
        request.method = "POST";
        request.body =
            nlohmann::json{{"identity", id}, {"token", "abcdefghijklmnopqrstuvwxyz"}}.dump();
        request.headers = {"Content-Type: application/json"};
        const authority_test::Reply reply =
            authority_test::fetch(url + "/v1/keys", folder / "ca.pem", request);
        const nlohmann::json refusal = nlohmann::json::parse(reply.body, nullptr, false);
        EXPECT_TRUE(refusal.is_object() && refusal.contains("error")) << reply.body;
        return refusal.value("error", "");
    }

    fs::path folder;
    authority_test::Server server;
    std::string url;
};

class EnrolServed : public ServedFolder, public testing::WithParamInterface<Served> {};

TEST_P(EnrolServed, WritesOnlyAKeyItChecked)
{
    const Served &row = GetParam();
    const std::string upper = [] {
        std::string hex = fingerprint();
        for (char &c : hex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }();
    std::vector<std::string> words = {IBS_PATH, "enrol", "--server",     url,
                                      "--id",   row.id,  "--token-file", "token.txt"};
    switch (row.pin) {
    case Pin::fingerprint:
        words.insert(words.end(), {"--fingerprint", upper});  // either case
        break;
    case Pin::public_key:
        words.insert(words.end(), {"--authority", "authority.pub"});
        break;
    case Pin::other:
        words.insert(words.end(), {"--fingerprint", "0" + fingerprint().substr(1)});
        break;
    }
    if (row.ca_file)
        words.insert(words.end(), {"--ca-file", "ca.pem"});
    write_file(folder / "new.pass", "a passphrase\n");
    if (row.passphrase)
        words.insert(words.end(), {"--new-passphrase-file", "new.pass"});
    else
        words.emplace_back("--no-passphrase");
    if (row.token == Token::wrong)
        write_file(folder / "token.txt", "abcdefghijklmnopqrstuvwxyz\n");
    else
        ASSERT_NO_FATAL_FAILURE(make_token(alice, folder / "token.txt"));
    const auto to = [&](const char *out) {
        std::vector<std::string> all = words;
        all.insert(all.end(), {"--out", out});
        return all;
    };
    if (row.token == Token::spent) {
        const Ran spending = run(to("first.key"));
        ASSERT_EQ(spending.status, 0) << spending.err;
    }

    const Ran ran = run(to("mine.key"));
    if (row.says != nullptr && row.says[0] == '\0') {
        ASSERT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        EXPECT_EQ(fs::status(folder / "mine.key").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        // Signed with it, verified by whoever has the authority's public key alone.
        const fs::path verifier = folder / "verifier";
        fs::create_directory(verifier);
        fs::copy_file(folder / "authority.pub", verifier / "ca.pub");
        write_file(verifier / "report.txt", "The figures for 2027.\n");
        std::vector<std::string> sign = {IBS_PATH, "sign", "--key", "../mine.key", "report.txt"};
        if (row.passphrase)
            sign.insert(sign.end(), {"--passphrase-file", "../new.pass"});
        const Ran signed_it = run_program(sign, verifier.string());
        ASSERT_EQ(signed_it.status, 0) << signed_it.err;
        const Ran verified =
            run_program({IBS_PATH, "verify", "--authority", "ca.pub", "--id", row.id, "report.txt"},
                        verifier.string());
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_EQ(verified.out, "report.txt: Good signature from " + alice + "\n");
        return;
    }
    const std::string says = row.says != nullptr ? row.says : server_reason(row.id);
    EXPECT_EQ(ran.status, 2) << ran.err;
    const std::string line = "ibs: " + url + ": " + says;
    EXPECT_EQ(ran.err.substr(0, line.size()), line);
    EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
    EXPECT_FALSE(fs::exists(folder / "mine.key"));
    // Another authority is asked for nothing: the token never left the client.
    if (row.pin == Pin::other) {
        const Ran log = authority_test::stop_server(server);
        EXPECT_NE(log.err.find("GET /v1/authority 200"), std::string::npos) << log.err;
        EXPECT_EQ(log.err.find("POST"), std::string::npos) << log.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Enrol, EnrolServed, testing::ValuesIn(served_rows), RowName());

// Runs words in folder on terminal (with core dumps allowed where core is), its standard
// error into a pipe whose reading end err gets: the child, or -1.
pid_t start_on_terminal(const Terminal &terminal, const fs::path &folder,
                        const std::vector<std::string> &words, bool core, int &err)
{
    int pipe_ends[2] = {};
    if (::pipe(pipe_ends) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if ((core && !raise_core_size()) || !take_terminal(terminal, folder.c_str(), pipe_ends[1]))
            ::_exit(127);
        exec_command(words);
    }
    ::close(pipe_ends[1]);
    err = pipe_ends[0];
    return child;
}

// The new passphrase asked twice on the terminal, as extract asks it, by ibs-enrol through
// ibs, which holds the key by then and dumps no core.
TEST_F(ServedFolder, AsksTheNewPassphraseOnTheTerminal)
{
    ASSERT_NO_FATAL_FAILURE(make_token(alice, folder / "token.txt"));
    Terminal terminal;
    open_terminal(terminal);
    int err = -1;
    const pid_t child = start_on_terminal(terminal, folder,
                                          {IBS_PATH, "enrol", "--server", url, "--fingerprint",
                                           fingerprint(), "--id", alice, "--token-file",
                                           "token.txt", "--out", "mine.key", "--ca-file", "ca.pem"},
                                          true, err);
    ASSERT_GE(child, 0);
    std::string output;
    std::string expected;
    DumpState state;
    if (read_until(terminal.master, output, "New passphrase for mine.key: ")) {
        // ibs's one child, ibs-enrol, asks.
        std::ifstream children("/proc/" + std::to_string(child) + "/task/" + std::to_string(child)
                               + "/children");
        pid_t client = -1;
        children >> client;
        state = dump_state(client);
    }
    const bool answered = answer(
        terminal.master,
        {{"New passphrase for mine.key: ", "fresh\n"}, {"Repeat the new passphrase: ", "fresh\n"}},
        output, expected);
    const auto [status, said] = end_child(child, answered, terminal.master, output, err);
    ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
    EXPECT_EQ(output, expected);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
    EXPECT_EQ(said, "");
    EXPECT_TRUE(echo_is_on(terminal.slave));
    expect_no_core(state);
    write_file(folder / "fresh.pass", "fresh\n");
    const Ran signed_it = run({IBS_PATH, "sign", "--key", "mine.key", "--passphrase-file",
                               "fresh.pass", "authority.pub"});
    EXPECT_EQ(signed_it.status, 0) << signed_it.err;
}

// By the email method, end to end: ibs enrol asks the code, which a real SMTP server on
// loopback takes; the code, read from --code-file (standard input here, written once the
// mail came) or typed on the terminal where enrol asks it, gives the key, which ibs signs
// with and verifies knowing only the authority's key.
struct EmailRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    bool on_terminal;
};

const EmailRow email_rows[] = {{"code_file", false}, {"terminal", true}};

class EnrolByEmail : public testing::TestWithParam<EmailRow> {
protected:
    void SetUp() override
    {
        folder = authority_test::authority_folder();
        ASSERT_FALSE(folder.empty()) << "openssl could not make the certificates";
        smtp = smtp_test::start_smtp(folder / "mail");
        ASSERT_NE(smtp.port, 0) << "aiosmtpd did not start";
        write_file(
            folder / "authority.toml",
            authority_test::configuration(
                "sqlite:ibs.db", "\n[email]\nsmtp = \"smtp://127.0.0.1:" + std::to_string(smtp.port)
                                     + "\"\nfrom = \"keys@example.org\"\ncode_valid = "
                                       "\"10m\"\n"));
        server = authority_test::start_server(folder, "authority.toml");
        ASSERT_FALSE(server.address.empty()) << server.said;
    }
    void TearDown() override
    {
        (void)authority_test::stop_server(server);
        smtp_test::stop_smtp(smtp);
        fs::remove_all(folder);
    }

    // The code of the one mail, once it came.
    [[nodiscard]] std::string mailed_code() const
    {
        std::vector<std::string> mails;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (mails.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            mails = smtp_test::messages(smtp);
        }
        EXPECT_EQ(mails.size(), 1U);
        return mails.empty() ? "" : smtp_test::code_in(mails[0]);
    }

    fs::path folder;
    smtp_test::SmtpServer smtp;
    authority_test::Server server;
};

TEST_P(EnrolByEmail, TheMailedCodeGivesTheKey)
{
    std::vector<std::string> words = {
        IBS_PATH,      "enrol",         "--server", "https://" + server.address,
        "--authority", "authority.pub", "--id",     alice,
        "--email",     "--out",         "mine.key", "--no-passphrase",
        "--ca-file",   "ca.pem"};
    if (!GetParam().on_terminal) {
        words.insert(words.end(), {"--code-file", "-"});
        const Started enrol = start_program(words, folder.string());
        const Ran ran = finish_program(enrol, mailed_code() + "\n");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
    } else {
        Terminal terminal;
        open_terminal(terminal);
        int err = -1;
        const pid_t child = start_on_terminal(terminal, folder, words, false, err);
        ASSERT_GE(child, 0);
        const std::string prompt = "Code sent to alice@example.org: ";
        std::string output;
        std::string expected;
        const bool asked = read_until(terminal.master, output, prompt);
        const bool answered =
            asked && answer(terminal.master, {{prompt, mailed_code() + "\n"}}, output, expected);
        const auto [status, said] = end_child(child, answered, terminal.master, output, err);
        ASSERT_TRUE(answered) << "no prompt within the deadline; the terminal showed: " << output;
        EXPECT_EQ(output, expected);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << said;
    }
    write_file(folder / "note.txt", "signed by a key that came by mail\n");
    Ran step = run_program({IBS_PATH, "sign", "--key", "mine.key", "note.txt"}, folder.string());
    EXPECT_EQ(step.status, 0) << step.err;
    step =
        run_program({IBS_PATH, "verify", "--authority", "authority.pub", "--id", alice, "note.txt"},
                    folder.string());
    EXPECT_EQ(step.status, 0) << step.err;
}

INSTANTIATE_TEST_SUITE_P(Email, EnrolByEmail, testing::ValuesIn(email_rows), RowName());

}  // namespace
