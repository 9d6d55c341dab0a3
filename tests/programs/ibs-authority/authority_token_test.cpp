// ibs-authority with authority.pkcs11: the authority's key in a SoftHSM token made in the
// test's folder. check and serve refuse a token key that is not the authority's or that the
// token lets be read out, and a server over the token issues byte for byte the key that the
// key's file gives.

#include "tests/support/authority_server.h"
#include "tests/support/row_name.h"
#include "tests/support/softhsm_token.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace {

using namespace authority_test;
using json = nlohmann::json;

const std::string alice = "alice@example.org 2027";

class TokenAuthority : public AuthorityFolder {
protected:
    void SetUp() override
    {
        if (!softhsm::here())
            GTEST_SKIP() << "softhsm2 is not installed";
        make_folder("sqlite:ibs.db");
        ASSERT_TRUE(softhsm::make(dir / "softhsm")) << "the token could not be made";
    }

    // authority.toml with the key in the token, by uri, and public as given.
    void use_token(const std::string &uri, const std::string &public_file = "authority.pub") const
    {
        std::string text = over_token(configuration("sqlite:ibs.db"), uri);
        text.replace(text.find("public = \"authority.pub\""), 24,
                     "public = \"" + public_file + "\"");
        write_file(dir / "authority.toml", text);
    }
};

TEST_F(TokenAuthority, IssuesTheKeyThatTheFileGives)
{
    use_token(softhsm::uri("ca", "softhsm/pin"));
    const Ran checked = run({"check", "--config", "authority.toml"});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("ready"), std::string::npos) << checked.out;
    const std::string first = token(alice);
    serve();
    const Reply issued = ask_key(servers.back(), alice, first);
    ASSERT_EQ(issued.status, 200) << issued.body;
    const json given = json::parse(issued.body);
    const Ran extracted = run_program({IBS_PATH, "extract", "--authority", "authority.key", "--id",
                                       alice, "--out", "file.key", "--no-passphrase"},
                                      dir.string());
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(given["user_key"], read_file(dir / "file.key"));
    expect_signs_and_verifies(given["user_key"], alice);
}

struct TokenRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // cppcheck-suppress unusedStructMember
    std::string uri;
    // cppcheck-suppress unusedStructMember
    const char *public_file;
    // cppcheck-suppress unusedStructMember
    const char *said;  // after "ibs-authority: authority.toml: authority.pkcs11: "
};

class TokenRefusals : public TokenAuthority, public testing::WithParamInterface<TokenRow> {};

TEST_P(TokenRefusals, StopCheckAndServeWithOneLine)
{
    use_token(GetParam().uri, GetParam().public_file);
    for (const char *command : {"check", "serve"}) {
        const Ran ran = run({command, "--config", "authority.toml"});
        EXPECT_EQ(ran.status, 2) << command;
        EXPECT_EQ(ran.out, "") << command;
        EXPECT_EQ(ran.err, std::string("ibs-authority: authority.toml: authority.pkcs11: ")
                               + GetParam().said + "\n")
            << command;
    }
}

const TokenRow token_rows[] = {
    {"another_authority", softhsm::uri("ca", "softhsm/pin"), IBS_GIT_TEST_KEYS "/other.pub",
     "the token's key is not the key of authority.public's authority"},
    {"wrong_pin", softhsm::uri("ca", "softhsm/wrong.pin"), "authority.pub",
     "the token refused the PIN"},
    {"extractable_key", softhsm::uri("loose", "softhsm/pin"), "authority.pub",
     "the token's key can be read out of it (extractable or not sensitive)"},
    {"missing_module", softhsm::uri("ca", "softhsm/pin", "/nonexistent/libnone.so"),
     "authority.pub", "cannot load the PKCS#11 module /nonexistent/libnone.so"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TokenRefusals, testing::ValuesIn(token_rows), RowName());

#ifdef IBS_AUTHORITY_FAULTS_PATH
struct LostRow {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // cppcheck-suppress unusedStructMember
    const char *fault;  // IBS_FAULT: calls after the first enrolment's
    // cppcheck-suppress unusedStructMember
    long status;  // the second enrolment's
    // cppcheck-suppress unusedStructMember
    long next;  // after a 503, the same enrolment's again
    // cppcheck-suppress unusedStructMember
    int reopened;  // the lines that say so
};

// The server's token loses its session after one enrolment (its module answers
// CKR_DEVICE_ERROR, as faultable_token_calls.h fails a call): the server opens a new session,
// logs in again and makes the key. Where the token keeps failing or the new session cannot
// be made, the enrolment is a 503 that spends nothing, the next one tries again, and the
// server answers what needs no token meanwhile.
class LostSession : public TokenAuthority, public testing::WithParamInterface<LostRow> {};

TEST_P(LostSession, ReopensOnceAndRetries)
{
    const LostRow &row = GetParam();
    use_token(softhsm::uri("ca", "softhsm/pin"));
    const std::string bob = "bob@example.org 2027";
    const std::string first = token(alice);
    const std::string second = token(bob);
    serve("authority.toml", {std::string("IBS_FAULT=") + row.fault}, IBS_AUTHORITY_FAULTS_PATH);
    const Reply issued = ask_key(servers.back(), alice, first);
    ASSERT_EQ(issued.status, 200) << issued.body;
    Reply again = ask_key(servers.back(), bob, second);
    ASSERT_EQ(again.status, row.status) << again.body;
    if (again.status == 503) {
        EXPECT_EQ(json::parse(again.body)["error"], "the token is unavailable");
        EXPECT_EQ(fetch("https://" + servers.back().address + "/v1/health", dir / "ca.pem").status,
                  200);
        EXPECT_EQ(ask_key(servers.back(), bob, std::string(26, 'a')).status, 401);
        again = ask_key(servers.back(), bob, second);
        ASSERT_EQ(again.status, row.next) << again.body;
    }
    if (again.status == 200)
        expect_signs_and_verifies(json::parse(again.body)["user_key"], bob);
    const Ran stopped = stop_server(servers.back());
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    const std::string line = " the token lost its session: a new one is logged in\n";
    int logged = 0;
    for (std::size_t at = stopped.err.find(line); at != std::string::npos;
         at = stopped.err.find(line, at + 1))
        ++logged;
    EXPECT_EQ(logged, row.reopened) << stopped.err;
}

// Each call of the operation, and of the reopening after it (the server's start made the
// first of each), failing once; and the token failing for good.
const LostRow lost_rows[] = {
    {"sign_init", "C_SignInit:2", 200, 0, 1},
    {"sign", "C_Sign:2", 200, 0, 1},
    {"sign_for_good", "C_Sign:2+", 503, 503, 2},
    {"close_session", "C_Sign:2,C_CloseSession:1", 200, 0, 1},
    {"slot_list", "C_Sign:2,C_GetSlotList:3", 503, 200, 1},
    {"token_info", "C_Sign:2,C_GetTokenInfo:2", 503, 200, 1},
    {"open_session", "C_Sign:2,C_OpenSession:2", 503, 200, 1},
    {"login", "C_Sign:2,C_Login:2", 503, 200, 1},
    {"find_objects_init", "C_Sign:2,C_FindObjectsInit:2", 503, 200, 1},
    {"find_objects", "C_Sign:2,C_FindObjects:2", 503, 200, 1},
    {"find_objects_final", "C_Sign:2,C_FindObjectsFinal:2", 503, 200, 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, LostSession, testing::ValuesIn(lost_rows), RowName());
#endif

}  // namespace
