// ibs extract --pkcs11: the authority's key in a SoftHSM token gives byte for byte the user key
// that its file gives, and each way a token cannot be used is one line and exit 2.

#include "tests/programs/ibs/program_folder.h"
#include "tests/support/row_name.h"
#include "tests/support/softhsm_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs ibs extract with the authority's key held in a SoftHSM token and compares the outcome with
// what is expected. The fixture makes the token once per suite and keeps its folder and the result
// of making it in static state, which the tests read for the PIN files' paths. One test extracts
// the same identity from the file and from the token and compares the two outputs; the other takes
// a table of URIs that must be refused and checks status, message and that no key was written.
const std::string &id = known::identity;

// One token for the suite: making it is the costly part.
class TokenSession : public Folder {
protected:
    static std::filesystem::path &token_dir()
    {
        static std::filesystem::path dir;
        return dir;
    }
    // Stays false where SoftHSM is absent, since SetUpTestSuite then returns before it makes
    // anything.
    static bool &made()
    {
        static bool ready = false;
        return ready;
    }

    static void SetUpTestSuite()
    {
        if (!softhsm::here())
            return;
        // The process number keeps test processes that run at the same time out of each other's
        // token folder.
        token_dir() =
            std::filesystem::temp_directory_path() / ("ibs-token-test-" + std::to_string(getpid()));
        made() = softhsm::make(token_dir());
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(token_dir()); }

    void SetUp() override
    {
        // This check must come before the one on made(): without SoftHSM made() is false, and the
        // test would fail instead of being skipped.
        if (!softhsm::here())
            GTEST_SKIP() << "softhsm2 is not installed";
        ASSERT_TRUE(made()) << "the token could not be made";
        Folder::SetUp();
    }

    [[nodiscard]] static std::string pin(const std::string &name)
    {
        return (token_dir() / name).string();
    }
};

TEST_F(TokenSession, GivesTheKeyThatTheFileGives)
{
    const Ran from_file = ibs({"extract", "--authority", "authority.key", "--id", id, "--out",
                               "file.key", "--no-passphrase"});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const Ran from_token = ibs({"extract", "--pkcs11", softhsm::uri("ca", pin("pin")), "--id", id,
                                "--out", "token.key", "--no-passphrase"});
    ASSERT_EQ(from_token.status, 0) << from_token.err;
    EXPECT_EQ(from_token.err, "");
    EXPECT_EQ(read("token.key"), read("file.key"));
}

struct Refusal {
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *name;
    // cppcheck-suppress unusedStructMember
    std::string uri;
    // cppcheck-suppress unusedStructMember
    const char *line;  // what the one line says, after "ibs: --pkcs11: "
};

// GoogleTest counts this as a suite of its own, so the inherited SetUpTestSuite runs again and the
// token is made anew for it.
class TokenRefusal : public TokenSession, public testing::WithParamInterface<Refusal> {};

TEST_P(TokenRefusal, ExitsTwoWithOneLine)
{
    std::string uri = GetParam().uri;
    const std::string pin_here = "@PIN@";
    // Puts the token's folder in place of each marker: @PIN@/wrong.pin becomes wrong.pin in that
    // folder. The search starts again from the front, so it ends only because the folder's path
    // does not itself contain the marker.
    for (std::size_t at = uri.find(pin_here); at != std::string::npos; at = uri.find(pin_here))
        uri.replace(at, pin_here.size(), token_dir().string());
    const Ran ran =
        ibs({"extract", "--pkcs11", uri, "--id", id, "--out", "token.key", "--no-passphrase"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err, std::string("ibs: --pkcs11: ") + GetParam().line + "\n");
    EXPECT_FALSE(exists("token.key"));
}

// The table is built before main runs, when token_dir() is still empty, so its rows write @PIN@
// and the test fills it in.
const Refusal refusals[] = {
    {"WrongPin", softhsm::uri("ca", "@PIN@/wrong.pin"), "the token refused the PIN"},
    {"MissingModule", softhsm::uri("ca", "@PIN@/pin", "/nonexistent/libnone.so"),
     "cannot load the PKCS#11 module /nonexistent/libnone.so"},
    {"NoSuchKey", softhsm::uri("none", "@PIN@/pin"),
     "the token holds no RSA private key that the URI names"},
    {"NoSuchToken",
     "pkcs11:token=other;object=ca?module-path=" + softhsm::module + "&pin-source=file:@PIN@/pin",
     "no token is labelled other"},
    {"ExtractableKey", softhsm::uri("loose", "@PIN@/pin"),
     "the token's key can be read out of it (extractable or not sensitive)"},
    {"NotOfTheProfile", softhsm::uri("e65537", "@PIN@/pin"),
     "the token's key: not an authority key of this profile: its public exponent is not "
     "2^256 + 297"},
    {"PinInTheUri",
     "pkcs11:token=ibs-ca;object=ca?module-path=" + softhsm::module + "&pin-value=1234",
     "a PIN is not written in the PKCS#11 URI: give pin-source=file:FILE"},
    {"NotAUri", "token=ibs-ca", "a PKCS#11 URI begins with pkcs11:"},
    {"PublicType", "pkcs11:token=ibs-ca;object=ca;type=public?module-path=" + softhsm::module,
     "the PKCS#11 URI's type is not private"},
};

INSTANTIATE_TEST_SUITE_P(Tokens, TokenRefusal, testing::ValuesIn(refusals), RowName());

}  // namespace
