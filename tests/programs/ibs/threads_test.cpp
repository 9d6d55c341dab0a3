// ibs sign -r and ibs verify -r on eight threads in-process, for ThreadSanitizer
// (scripts/tsan.sh): the chunks, their report and the printer are shared between threads,
// and nothing may be written by two of them unguarded; and the progress's tick, in the
// caller's thread, reading the bytes that the hashing thread counts.

#include "tests/programs/ibs/in_process.h"
#include "tests/support/known_answers.h"

#include "programs/files/input.h"
#include "programs/ibs/many.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

// One chunk on one job, as a call of one large file is: the caller ticks while it is
// worked on, and sees the bytes that its hashing counted before the chunk ends.
TEST(Threads, TickWhileOneChunkIsHashed)
{
    const fs::path dir = known::folder_with("ibs-ticks", {"fox.txt"});
    std::atomic<std::uint64_t> hashed{0};
    std::atomic<bool> seen{false};
    ChunkWork chunks;
    chunks.work = [&](std::size_t /*begin*/, std::size_t /*end*/) {
        FileDigest m{};
        ibs_error error{};
        EXPECT_EQ(hash_file((dir / "fox.txt").string(), m, error, &hashed), IBS_OK);
        // Not done until a tick has seen the bytes, or ten seconds have gone by.
        for (int waited = 0; !seen && waited < 10000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    chunks.report = [](std::size_t /*begin*/, std::size_t /*end*/) {};
    chunks.tick = [&] {
        if (hashed.load() == fs::file_size(dir / "fox.txt"))
            seen = true;
    };
    run_chunks(1, 1, 1, chunks);
    EXPECT_TRUE(seen);
    fs::remove_all(dir);
}

}  // namespace
