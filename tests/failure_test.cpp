/*
 * Runs the whole console program once for each listed library call, with that call failing, and
 * checks its output and exit status. A table gives, per function, the error label expected for
 * each call in order, and the position in the table is the number handed to the fault plan. A run
 * without a fault compares the table's sizes with the calls counted, so the table cannot fall
 * behind the program. The digest function is also tested directly for its own failure result.
 */
#include "app/console.h"
#include "digest/digest.h"

#include "capture.h"
#include "expected_output.h"
#include "fault_injection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A wrapped function, and the value that each of its calls computes, in the order in
// which a run makes them: first in demo_built_key, then in demo_generated_key.
struct CallSites {
    // Must be spelled exactly as the wrapped function, since the plan matches and counts calls by
    // this text.
    const char *symbol;
    // An empty list means that this demonstration never calls the function.
    std::vector<const char *> built;
    std::vector<const char *> generated;
};

void PrintTo(const CallSites &sites, std::ostream *os)
{
    *os << sites.symbol;
}

// A repeated label stands for separate calls that end in the same error line. BN_mod_exp has five
// labels in each list, which makes ten runs.
const CallSites call_sites[] = {
    {"BN_CTX_new", {"ctx"}, {"ctx"}},
    {"BN_CTX_get",
     {"ctx", "ctx", "ctx", "ctx", "ctx", "ctx", "ctx", "ctx"},
     {"ctx", "ctx", "ctx", "ctx"}},
    {"BN_new",
     {"n", "e", "d", "p", "q", "phi", "i", "g", "r", "t", "s", "lhs", "rhs"},
     {"n", "e", "d", "i", "g", "r", "t", "s", "lhs", "rhs"}},
    {"BN_hex2bn", {"e", "i"}, {"i"}},
    {"BN_generate_prime_ex", {"p", "q"}, {}},
    {"BN_sub", {"p-1", "q-1"}, {}},
    {"BN_gcd", {"gcd(p-1,e)", "gcd(q-1,e)"}, {}},
    {"BN_mul", {"n", "phi"}, {}},
    {"BN_sub_word", {"phi", "phi"}, {}},
    {"BN_mod_inverse", {"d"}, {}},
    {"EVP_PKEY_CTX_new_from_name", {}, {"key"}},
    {"EVP_PKEY_keygen_init", {}, {"key"}},
    {"EVP_PKEY_CTX_set_params", {}, {"key"}},
    {"EVP_PKEY_generate", {}, {"key"}},
    {"EVP_PKEY_get_bn_param", {}, {"d", "n", "e"}},
    {"BN_mod_exp", {"g", "t", "s", "rhs", "lhs"}, {"g", "t", "s", "rhs", "lhs"}},
    {"BN_priv_rand", {"r"}, {"r"}},
    {"BN_mod_mul", {"s", "rhs"}, {"s", "rhs"}},
    // Signing and verifying each hash the commitment with the message.
    {"calloc", {"hashBuf", "hashBuf"}, {"hashBuf", "hashBuf"}},
    {"BN_bn2binpad", {"h", "h"}, {"h", "h"}},
    {"EVP_MD_CTX_new", {"h", "h"}, {"h", "h"}},
    {"EVP_DigestInit", {"h", "h"}, {"h", "h"}},
    {"EVP_DigestUpdate", {"h", "h"}, {"h", "h"}},
    {"EVP_DigestFinal_ex", {"h", "h"}, {"h", "h"}},
    {"BN_bin2bn", {"h", "h"}, {"h", "h"}},
};

struct Outcome {
    std::string out;
    int status;
};

Outcome run_with_fault(const std::string &symbol, int nth)
{
    // The status starts at -1, which no test expects, so a run that never sets it cannot pass.
    Outcome run{"", -1};
    run.out = capture_stdout([&] {
        // Armed after the capture has begun and disarmed before it ends, so that the counts cover
        // run_console and not the capture around it.
        fault::arm(symbol, nth);
        run.status = run_console();
        fault::disarm();
    });
    return run;
}

// The closing wait reads one character: every run here gets an input that has ended.
class EndedInput : public testing::Environment {
    void SetUp() override { ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr); }
};
// GoogleTest takes ownership of the environment. Registering it from a static initialiser puts it
// in place before the tests start.
const testing::Environment *const ended_input = testing::AddGlobalTestEnvironment(new EndedInput);

class FailureTest : public testing::TestWithParam<CallSites> {};

// The plan fails a single call, so a fault in the first demonstration is already past when the
// second one runs, and the second must still verify.
TEST_P(FailureTest, EndsOnlyItsOwnDemonstrationWithOneErrorLine)
{
    const CallSites &sites = GetParam();
    const std::size_t in_built = sites.built.size();
    // k counts from 1, as the plan does, and runs through the built calls and then the generated
    // ones. For BN_hex2bn, with two built labels, k = 3 picks generated[0], "i".
    for (std::size_t k = 1; k <= in_built + sites.generated.size(); ++k) {
        const bool first = k <= in_built;
        const std::string error = std::string("Error -- ")
                                  + (first ? sites.built[k - 1] : sites.generated[k - 1 - in_built])
                                  + "\n";
        SCOPED_TRACE("call " + std::to_string(k) + " of " + sites.symbol + " fails");

        const Outcome run = run_with_fault(sites.symbol, static_cast<int>(k));
        EXPECT_EQ(run.out, (first ? error + verified : verified + error) + prompt);
        EXPECT_EQ(run.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCall, FailureTest, testing::ValuesIn(call_sites),
                         [](const testing::TestParamInfo<CallSites> &info) {
                             return std::string(info.param.symbol);
                         });

// Without a fault both signatures verify, and every call the program makes to a wrapped
// function is one that the table fails.
TEST(FailureTable, CoversEveryCallOfEachFunction)
{
    // Counting starts at 1, so nth 0 matches no call while the calls are still counted.
    const Outcome run = run_with_fault("", 0);
    EXPECT_EQ(run.out, verified + verified + prompt);
    EXPECT_EQ(run.status, 0);
    // The counts outlast disarm and are cleared only by the next arm, so they can be read here.
    for (const CallSites &sites : call_sites)
        EXPECT_EQ(fault::calls(sites.symbol),
                  static_cast<int>(sites.built.size() + sites.generated.size()))
            << sites.symbol;
}

class DigestFailureTest : public testing::TestWithParam<const char *> {};

// A failure inside the digest is reported as -1 and leaves the caller's length alone.
TEST_P(DigestFailureTest, ReturnsMinusOne)
{
    unsigned char md[16] = {};
    // An arbitrary non-zero start value, so that a write to the length on the failure path would
    // show.
    unsigned int md_len = 77;
    fault::arm(GetParam(), 1);
    const int result = compute_digest(md, &md_len, "abc", 3, DIGEST_MD5);
    fault::disarm();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(md_len, 77U);
}

INSTANTIATE_TEST_SUITE_P(EachCall, DigestFailureTest,
                         testing::Values("EVP_MD_CTX_new", "EVP_DigestInit", "EVP_DigestUpdate",
                                         "EVP_DigestFinal_ex"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

}  // namespace
