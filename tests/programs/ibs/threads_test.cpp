// ibs sign -r and ibs verify -r on eight threads in-process, for ThreadSanitizer
// (scripts/tsan.sh): the chunks, their report and the printer are shared between threads,
// and nothing may be written by two of them unguarded.

#include "tests/programs/ibs/in_process.h"
#include "tests/support/known_answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(Threads, SignAndVerifyAFolderOnEightThreads)
{
    const fs::path dir = known::folder_with("ibs-threads", {"authority.pub", "user.key"});
    for (int k = 0; k < 40; ++k) {
        fs::create_directories(dir / "tree" / std::to_string(k % 4));
        std::ofstream(dir / "tree" / std::to_string(k % 4) / ("f" + std::to_string(k)),
                      std::ios::binary)
            << "file " << k << "\n";
    }
    const fs::path back = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(ibs_in_process({"sign", "--key", "user.key", "-r", "-j", "8", "-q", "tree"}), 0);
    EXPECT_EQ(ibs_in_process({"verify", "--authority", "authority.pub", "--id", known::identity,
                              "-r", "-j", "8", "-q", "tree"}),
              0);
    fs::current_path(back);
    fs::remove_all(dir);
}

}  // namespace
