// Makes each allocation of a demonstration fail in turn, one per run: libcrypto's own,
// through the allocator installed below, and the program's calloc, through the faultable
// copy of its code. Both count as "allocation" in one fault plan, so allocation k is the
// kth of either kind. Every run must either verify or end with one error line and a
// failure, without a crash, a hang or a leak. Each run is a child process, so that
// whatever a failure does to the library's state dies with it.

#include "demo/signature/demonstrations.h"

#include "tests/demo/expected_output.h"
#include "tests/demo/fixed_seed.h"
#include "tests/support/capture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/row_name.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

// The library's heap as the test sees it. Only one process touches it: the sweep runs no
// threads.
long crypto_live = 0;

void *crypto_malloc(std::size_t num, const char * /*file*/, int /*line*/)
{
    // As the library's own allocator: a zero-byte request gets nothing and is not counted.
    if (num == 0 || fault::allocation_fails())
        return nullptr;
    void *block = std::malloc(num);
    if (block != nullptr)
        ++crypto_live;
    return block;
}

void crypto_free(void *block, const char * /*file*/, int /*line*/)
{
    if (block != nullptr)
        --crypto_live;
    std::free(block);
}

void *crypto_realloc(void *block, std::size_t num, const char *file, int line)
{
    if (block == nullptr)
        return crypto_malloc(num, file, line);
    if (num == 0) {
        crypto_free(block, file, line);
        return nullptr;
    }
    if (fault::allocation_fails())
        return nullptr;
    return std::realloc(block, num);
}

bool allocator_installed = false;

// What a child reports back through memory it shares with the test.
struct Report {
    bool finished;
    int status;
    long counted;
    long program_live;
    long crypto_live;  // after the library's cleanup, which gives back all it holds
};

struct ChildRun {
    Report report;
    std::string out;
    int wait_status;
};

using Demonstration = int (*)();

// A run that takes this long is taken to hang; a fault-free one takes milliseconds.
constexpr unsigned hang_seconds = 60;

[[noreturn]] void child(Demonstration demo, long fail_at, int out_fd, Report *report)
{
    alarm(hang_seconds);
    if (dup2(out_fd, STDOUT_FILENO) < 0)
        _exit(2);
    const long program_live = fault::live_blocks();
    fault::arm("allocation", static_cast<int>(fail_at));
    report->status = demo();
    fault::disarm();
    (void)std::fflush(stdout);
    report->counted = fault::calls("allocation");
    report->program_live = fault::live_blocks() - program_live;

    release_fixed_seed();
    OPENSSL_cleanup();
    report->crypto_live = crypto_live;
    report->finished = true;
    _exit(0);
}

// Runs demo in a child whose allocation number fail_at fails.
ChildRun run_failing(Demonstration demo, long fail_at)
{
    ChildRun run{{}, "", -1};
    // cppcheck-suppress invalidFunctionArg ; an anonymous mapping takes the descriptor -1
    void *shared =
        mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        ADD_FAILURE() << "could not map a report: errno " << errno;
        return run;
    }
    auto *report = static_cast<Report *>(shared);  // all zeros, as a new mapping is
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "could not make a pipe: errno " << errno;
        munmap(shared, sizeof(Report));
        return run;
    }
    (void)std::fflush(nullptr);  // so that the child does not write the parent's output again
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child(demo, fail_at, fds[1], report);
    }
    close(fds[1]);
    char buffer[256];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        run.out.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (pid < 0 || waitpid(pid, &run.wait_status, 0) != pid)
        ADD_FAILURE() << "could not run a child: errno " << errno;
    run.report = *report;
    munmap(shared, sizeof(Report));
    return run;
}

// What stays of libcrypto's heap after its cleanup in a child that runs nothing: its own
// lasting state, such as the lock that a loaded configuration's modules leave behind. Only
// blocks beyond these are a run's leak.
long lasting_blocks()
{
    const ChildRun idle = run_failing([] { return 0; }, 0);
    EXPECT_TRUE(idle.report.finished) << "the idle child did not finish";
    return idle.report.crypto_live;
}

// Empty when the run ended as a run may; otherwise what was wrong with it.
std::string fault_in(const ChildRun &run, long lasting)
{
    if (WIFSIGNALED(run.wait_status))
        return WTERMSIG(run.wait_status) == SIGALRM
                   ? "hung"
                   : "killed by signal " + std::to_string(WTERMSIG(run.wait_status));
    if (!WIFEXITED(run.wait_status) || WEXITSTATUS(run.wait_status) != 0 || !run.report.finished)
        return "did not finish";
    std::string fault;
    const bool reported = run.out.rfind("Error -- ", 0) == 0 && run.out.back() == '\n'
                          && std::count(run.out.begin(), run.out.end(), '\n') == 1;
    if (run.out == verified ? run.report.status != 0 : !reported || run.report.status != 1)
        fault += "; printed \"" + run.out + "\" and returned " + std::to_string(run.report.status);
    if (run.report.program_live != 0)
        fault += "; leaked the program's buffer";
    if (run.report.crypto_live != lasting)
        fault +=
            "; leaked " + std::to_string(run.report.crypto_live - lasting) + " libcrypto blocks";
    return fault.empty() ? fault : fault.substr(2);
}

// Demonstrates that a leak is told from the library's lasting state: the first demonstration,
// then one BIGNUM that is never freed.
int leaks_a_block()
{
    const int status = demo_built_key();
    BIGNUM *leaked = BN_new();
    return leaked == nullptr ? 1 : status;
}

struct Sweep {
    const char *name;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    Demonstration demo;
    // cppcheck-suppress unusedStructMember ; read through GetParam(), which it does not follow
    const char *clean_fault;  // what a run without a failure must show: nothing, for the demos
};

const Sweep demonstrations[] = {
    {"demo_built_key", demo_built_key, ""},
    {"demo_generated_key", demo_generated_key, ""},
};

void PrintTo(const Sweep &sweep, std::ostream *os)
{
    *os << sweep.name;
}

struct SweepResult {
    long swept = 0;
    long absorbed = 0;               // runs that verified all the same
    std::set<std::string> reported;  // the error lines, without their line feed
    std::vector<std::string> faults;
};

// Fails allocation k = 1, 2, ... of demo, one per run, until a run makes fewer than k.
SweepResult sweep(Demonstration demo, long ceiling, long lasting)
{
    SweepResult result;
    for (long k = 1; k <= ceiling; ++k) {
        const ChildRun run = run_failing(demo, k);
        const std::string fault = fault_in(run, lasting);
        if (!fault.empty())
            result.faults.emplace_back("allocation " + std::to_string(k) + ": " + fault);
        if (run.report.finished && run.report.counted < k)
            return result;  // none failed
        ++result.swept;
        if (run.out == verified)
            ++result.absorbed;
        else if (fault.empty())
            result.reported.insert(run.out.substr(0, run.out.size() - 1));
    }
    result.faults.emplace_back("the sweep did not end");
    return result;
}

template <typename Lines> std::string listed(const Lines &lines, std::size_t most)
{
    std::string text;
    for (const std::string &line : lines) {
        if (most-- == 0)
            break;
        text += "\n  " + line;
    }
    return text;
}

// The first runs set up the library's lazy state, which every child then inherits.
void set_up_lazy_state()
{
    ASSERT_EQ(capture_stdout([] {
                  demo_built_key();
                  demo_generated_key();
              }),
              verified + verified);
}

// A run without a failure verifies and leaves libcrypto as it found it, whatever the machine's
// configuration has loaded; the row that leaks on purpose shows that a leak is still caught.
class CleanRun : public testing::TestWithParam<Sweep> {};

TEST_P(CleanRun, VerifiesAndLeavesOnlyTheLibrarysLastingBlocks)
{
    if (!allocator_installed)
        GTEST_SKIP() << "libcrypto refused the test's allocator: nothing was counted";
    ASSERT_NO_FATAL_FAILURE(set_up_lazy_state());
    const long lasting = lasting_blocks();
    const ChildRun clean = run_failing(GetParam().demo, 0);
    EXPECT_EQ(clean.out, verified);
    EXPECT_GT(clean.report.counted, 0) << "no allocation was counted";
    EXPECT_EQ(fault_in(clean, lasting), GetParam().clean_fault) << lasting << " lasting blocks";
}

INSTANTIATE_TEST_SUITE_P(Demonstrations, CleanRun, testing::ValuesIn(demonstrations), RowName());
INSTANTIATE_TEST_SUITE_P(OnPurpose, CleanRun,
                         testing::Values(Sweep{"leaks_a_block", leaks_a_block,
                                               "leaked 1 libcrypto blocks"}),
                         RowName());

class AllocationSweep : public testing::TestWithParam<Sweep> {};

TEST_P(AllocationSweep, EveryFailedAllocationIsReportedOrAbsorbed)
{
    if (!allocator_installed)
        GTEST_SKIP() << "libcrypto refused the test's allocator: nothing was swept";
    const Demonstration demo = GetParam().demo;
    ASSERT_NO_FATAL_FAILURE(set_up_lazy_state());
    const long lasting = lasting_blocks();
    const ChildRun clean = run_failing(demo, 0);
    ASSERT_EQ(fault_in(clean, lasting), "");
    ASSERT_EQ(clean.out, verified);

    // Far more than any run makes: a sweep whose every run crashes still ends.
    const SweepResult result = sweep(demo, 100 * clean.report.counted, lasting);
    std::cout << "Swept " << result.swept << " allocations: " << result.absorbed << " absorbed, "
              << result.swept - result.absorbed << " reported as"
              << listed(result.reported, result.reported.size()) << '\n';
    EXPECT_TRUE(result.faults.empty())
        << result.faults.size() << " faulty runs, among them:" << listed(result.faults, 10);
    EXPECT_EQ(result.reported.count("Error -- hashBuf"), 1U)
        << "the program's own buffer never failed";
}

INSTANTIATE_TEST_SUITE_P(BothDemonstrations, AllocationSweep, testing::ValuesIn(demonstrations),
                         RowName());

}  // namespace

int main(int argc, char **argv)
{
    // First of all: libcrypto refuses a new allocator once it has allocated anything.
    allocator_installed = CRYPTO_set_mem_functions(crypto_malloc, crypto_realloc, crypto_free) == 1;
    testing::InitGoogleTest(&argc, argv);
    // Every child then draws the same random numbers, so allocation k is the same one in each.
    if (allocator_installed && !use_fixed_seed()) {
        std::cerr << "libcrypto did not take the fixed seed source\n";
        return 1;
    }
    return RUN_ALL_TESTS();
}
