// The README's console sessions, run as they are written there, read from README.md itself:
// each is a row of the table.
//
// The convention, which the README keeps:
// - A session is a block fenced with ```console. Every such block is run; transcripts that
//   cannot be (they need a terminal to type passphrases into, or files that are not there:
//   the passphrase session and the whole release) are fenced with ```text instead, and
//   recipes (install, configure) with ```sh: neither is run.
// - In a session, a line that starts with "$ " is a command; the lines after it, up to the
//   next command, are what it prints, standard output and error together as a terminal shows
//   them, exactly.
// - Each run of eight or more hexadecimal digits (0-9, a-f) that the README shows stands for
//   any run of as many, since fingerprints and commits differ from run to run; within a
//   session, one run shown twice must be one value printed twice, and two runs shown must be
//   two values.
// - The commands run one after another in one bash, with no terminal (a session of its
//   own) and standard input empty, in a fresh folder that is also HOME and TMPDIR, with the
//   build's ibs and ibs-git first on PATH, git's system configuration left out and a UTF-8
//   locale: a session starts where the README's install ends.

#include "tests/support/row_name.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Step {
    int line;  // where it is in README.md
    std::string command;
    std::vector<std::string> prints;
};

struct Session {
    std::string name;  // its section's heading, and its place there
    int line = 0;      // where its block starts in README.md
    std::vector<Step> steps;
};

void PrintTo(const Session &row, std::ostream *os)
{
    *os << row.name;
}

// A heading as a test's name: its letters and digits, each word capitalised.
std::string name_of(const std::string &heading)
{
    std::string name;
    bool word_start = true;
    for (const char c : heading) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            word_start = true;
            continue;
        }
        name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return name;
}

std::vector<Session> read_sessions()
{
    std::vector<Session> found;
    std::ifstream file(IBS_README, std::ios::binary);
    std::string line;
    std::string heading = "Top";
    std::map<std::string, int> in_section;
    bool in_fence = false;
    bool in_session = false;
    for (int number = 1; std::getline(file, line); ++number) {
        if (in_fence) {
            if (line.rfind("```", 0) == 0) {
                in_fence = false;
                in_session = false;
            } else if (in_session && line.rfind("$ ", 0) == 0) {
                found.back().steps.push_back({number, line.substr(2), {}});
            } else if (in_session && !found.back().steps.empty()) {
                found.back().steps.back().prints.push_back(line);
            }
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            in_fence = true;
            in_session = line == "```console";
            if (in_session) {
                const int nth = ++in_section[heading];
                found.push_back(
                    {name_of(heading) + (nth > 1 ? std::to_string(nth) : ""), number, {}});
            }
        } else if (line.rfind('#', 0) == 0) {
            heading = line.substr(line.find(' ') + 1);
        }
    }
    return found;
}

const std::vector<Session> &sessions()
{
    static const std::vector<Session> all = read_sessions();
    return all;
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The values that the runs of hexadecimal digits shown so far in a session stood for, both
// ways: one run shown is one value printed, and two runs shown are two values.
struct Bound {
    std::map<std::string, std::string> value_of;
    std::map<std::string, std::string> shown_as;
};

// Whether a printed line is the one that the README shows, with each run of eight or more
// hexadecimal digits there standing for a run of as many.
bool matches(const std::string &shown, const std::string &printed, Bound &bound)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < shown.size()) {
        std::size_t run = i;
        while (run < shown.size() && hex_digit(shown[run]))
            ++run;
        if (run - i < 8) {
            const std::size_t literal = std::max(run, i + 1);
            if (printed.size() < j + (literal - i)
                || printed.compare(j, literal - i, shown, i, literal - i) != 0)
                return false;
            j += literal - i;
            i = literal;
            continue;
        }
        const std::string key = shown.substr(i, run - i);
        if (printed.size() < j + key.size())
            return false;
        const std::string value = printed.substr(j, key.size());
        for (const char c : value)
            if (!hex_digit(c))
                return false;
        const auto value_of = bound.value_of.emplace(key, value).first;
        const auto shown_as = bound.shown_as.emplace(value, key).first;
        if (value_of->second != value || shown_as->second != key)
            return false;
        i = run;
        j += key.size();
    }
    return j == printed.size();
}

// The line that the session's script prints before its kth command: a byte that no
// command here prints, and the command's number.
std::string marker(std::size_t k)
{
    return "\036" + std::to_string(k) + "\n";
}

// Splits what the session printed at the markers; a command never reached printed nothing.
std::vector<std::string> outputs_of(const std::string &printed, std::size_t count)
{
    std::vector<std::string> outputs(count);
    std::size_t at = printed.find(marker(0));
    for (std::size_t k = 0; k < count && at != std::string::npos; ++k) {
        const std::size_t begin = at + marker(k).size();
        at = printed.find(marker(k + 1), begin);
        outputs[k] =
            printed.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
    }
    return outputs;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ReadmeSession : public testing::TestWithParam<Session> {
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string made = (fs::temp_directory_path() / "ibs-readme-XXXXXX").string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        dir = made;
    }

    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(ReadmeSession, PrintsWhatTheReadmeShows)
{
    const Session &session = GetParam();
    // A marker before each command, on a line of its own, tells where each output begins.
    std::string script = "exec 2>&1\n";
    for (std::size_t k = 0; k < session.steps.size(); ++k)
        script +=
            "printf '\\036%s\\n' " + std::to_string(k) + "\n" + session.steps[k].command + "\n";
    const char *path = std::getenv("PATH");
    const Ran ran = run_program(
        {"bash", "-c", script}, dir.string(), "",
        {"HOME=" + dir.string(), "TMPDIR=" + dir.string(),
         std::string("PATH=") + IBS_PROGRAMS + ":" + (path == nullptr ? "/usr/bin:/bin" : path),
         "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C.UTF-8", "BASH_ENV="});
    ASSERT_EQ(ran.signal, 0) << ran.out;

    const std::vector<std::string> outputs = outputs_of(ran.out, session.steps.size());
    Bound bound;
    for (std::size_t k = 0; k < session.steps.size(); ++k) {
        const Step &step = session.steps[k];
        const std::vector<std::string> printed = lines_of(outputs[k]);
        bool same = printed.size() == step.prints.size();
        for (std::size_t n = 0; same && n < printed.size(); ++n)
            same = matches(step.prints[n], printed[n], bound);
        std::string shown;
        for (const std::string &line : step.prints)
            shown += line + "\n";
        EXPECT_TRUE(same) << "README.md:" << step.line << ": $ " << step.command
                          << "\nthe README shows:\n"
                          << shown << "it printed:\n"
                          << outputs[k];
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeSession, testing::ValuesIn(sessions()), RowName());

// The README shows its four commands and git's round as sessions: a README that lost its
// fences would otherwise leave nothing to run.
TEST(ReadmeSessions, AreThere)
{
    EXPECT_GE(sessions().size(), 2U);
    for (const Session &session : sessions())
        EXPECT_FALSE(session.steps.empty()) << "README.md:" << session.line;
}

}  // namespace
