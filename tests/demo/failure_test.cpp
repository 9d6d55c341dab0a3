#include "demo/app/console.h"
#include "demo/digest/digest.h"

#include "tests/demo/call_sites.h"
#include "tests/demo/expected_output.h"
#include "tests/support/capture.h"
#include "tests/support/fault_injection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string out;
    int status;
    long leaked;  // the program's heap blocks that it did not free
};

Outcome run_with_fault(const std::string &symbol, int nth)
{
    Outcome run{"", -1, 0};
    const long live = fault::live_blocks();
    run.out = capture_stdout([&] {
        fault::arm(symbol, nth);
        run.status = run_console();
        fault::disarm();
    });
    run.leaked = fault::live_blocks() - live;
    return run;
}

#ifdef _WIN32
constexpr const char *null_device = "NUL";
#else
constexpr const char *null_device = "/dev/null";
#endif

// The closing wait reads one character: every run here gets an input that has ended.
class EndedInput : public testing::Environment {
    void SetUp() override { ASSERT_NE(std::freopen(null_device, "r", stdin), nullptr); }
};
const testing::Environment *const ended_input = testing::AddGlobalTestEnvironment(new EndedInput);

class FailureTest : public testing::TestWithParam<CallSites> {};

TEST_P(FailureTest, EndsOnlyItsOwnDemonstrationWithOneErrorLine)
{
    const CallSites &sites = GetParam();
    for (std::size_t k = 1; k <= calls_per_run(sites); ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " of " + sites.symbol + " fails");
        const Outcome run = run_with_fault(sites.symbol, static_cast<int>(k));
        EXPECT_EQ(run.out, output_failing(sites, k));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.leaked, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCall, FailureTest, testing::ValuesIn(call_sites), CallSiteName());

// Without a fault both signatures verify, and every call the program makes to a wrapped
// function is one that the table fails.
TEST(FailureTable, CoversEveryCallOfEachFunction)
{
    const Outcome run = run_with_fault("", 0);
    EXPECT_EQ(run.out, verified + verified + prompt);
    EXPECT_EQ(run.status, 0);
    for (const CallSites &sites : call_sites)
        EXPECT_EQ(fault::calls(sites.symbol), static_cast<int>(calls_per_run(sites)))
            << sites.symbol;
}

class DigestFailureTest : public testing::TestWithParam<const char *> {};

// A failure inside the digest is reported as -1 and leaves the caller's length alone.
TEST_P(DigestFailureTest, ReturnsMinusOne)
{
    unsigned char md[16] = {};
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
