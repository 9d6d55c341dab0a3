// The real program under valgrind's memcheck: once as it is, and, in its fault-capable
// build, once for each of its calls that can fail, made to fail. Any memory error or any
// definite or indirect leak fails the run.

#include "tests/demo/call_sites.h"
#include "tests/demo/expected_output.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// valgrind's status when it found an error: one the program never returns.
constexpr int memcheck_error = 99;

struct MemcheckRun {
    std::string out;
    std::string report;  // valgrind's, which --quiet keeps empty when all is well
    int status = -1;     // -1 when it did not exit normally
};

std::string read_all(int fd)
{
    std::string data;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<std::size_t>(got));
    return data;
}

// Runs the program under memcheck: as it is with no fault, or its fault-capable build
// with the call named in fault ("symbol:nth") failing.
MemcheckRun memcheck(const std::string &fault)
{
    const char *program = fault.empty() ? IBS_DEMO_PATH : IBS_DEMO_FAULTS_PATH;
    std::vector<std::string> args = {
        VALGRIND_PATH,
        "--quiet",
        "--error-exitcode=" + std::to_string(memcheck_error),
        "--leak-check=full",
        "--show-leak-kinds=definite,indirect",
        "--errors-for-leak-kinds=definite,indirect",
        program,
    };
    std::vector<std::string> env = {"IBS_FAULT=" + fault};
    for (char **var = environ; *var != nullptr; ++var)
        env.emplace_back(*var);
    std::vector<char *> argv;
    std::vector<char *> envp;
    argv.reserve(args.size() + 1);
    envp.reserve(env.size() + 1);
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string &var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);

    MemcheckRun run;
    const std::unique_ptr<std::FILE, FileClose> report(std::tmpfile());
    int out[2];
    if (report == nullptr || pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fileno(report.get()), STDERR_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, VALGRIND_PATH, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned == 0) {
        run.out = read_all(out[0]);
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
    }
    close(out[0]);
    lseek(fileno(report.get()), 0, SEEK_SET);
    run.report = read_all(fileno(report.get()));
    return run;
}

TEST(Memcheck, FindsNothingInAPlainRun)
{
    const MemcheckRun run = memcheck("");
    EXPECT_EQ(run.report, "");
    EXPECT_EQ(run.out, verified + verified + prompt);
    EXPECT_EQ(run.status, 0);
}

class MemcheckFailure : public testing::TestWithParam<CallSites> {};

TEST_P(MemcheckFailure, FindsNothingWhenACallFails)
{
    const CallSites &sites = GetParam();
    for (std::size_t k = 1; k <= calls_per_run(sites); ++k) {
        const std::string fault = std::string(sites.symbol) + ":" + std::to_string(k);
        SCOPED_TRACE(fault);
        const MemcheckRun run = memcheck(fault);
        EXPECT_EQ(run.report, "");
        EXPECT_EQ(run.out, output_failing(sites, k));
        EXPECT_EQ(run.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EachCall, MemcheckFailure, testing::ValuesIn(call_sites), CallSiteName());

}  // namespace
