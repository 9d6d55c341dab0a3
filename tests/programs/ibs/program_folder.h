#ifndef IBS_TESTS_IBS_PROGRAM_FOLDER_H
#define IBS_TESTS_IBS_PROGRAM_FOLDER_H

// ibs run as a process in a fresh folder that holds copies of the known answers' files.

#include "tests/support/known_answers.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The program under test: the build's, or another named on the command line (the installed
// one, or a Windows build with the emulator that runs it).
inline std::vector<std::string> &program()
{
    static std::vector<std::string> words{IBS_PATH};
    return words;
}

// Set when the program under test is a Windows build: it gets its command line as UTF-16,
// so bytes that are not UTF-8 cannot reach it, and its files have no POSIX mode.
inline bool &windows_program()
{
    static bool windows = false;
    return windows;
}

// A fresh folder for each test, holding copies of the known answers' files and two
// passphrase files.
class Folder : public testing::Test {
protected:
    std::filesystem::path dir;

    void SetUp() override
    {
        dir = known::folder_with("ibs-test", {"authority.key", "authority.pub", "user.key",
                                              "fox.txt", "fox.txt.sig", "empty", "empty.sig"});
        write("pass", "correct horse\n");
        write("pass2", "battery staple\r\n");
    }

    void TearDown() override { std::filesystem::remove_all(dir); }

    [[nodiscard]] static std::vector<std::string> command(const std::vector<std::string> &args)
    {
        std::vector<std::string> words = program();
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }

    [[nodiscard]] Ran ibs(const std::vector<std::string> &args, const std::string &input = "",
                          const std::vector<std::string> &environment = {}) const
    {
        return run_program(command(args), dir.string(), input, environment);
    }

    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    [[nodiscard]] std::string read(const std::string &name) const
    {
        std::ifstream in(dir / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    [[nodiscard]] bool exists(const std::string &name) const
    {
        return std::filesystem::exists(dir / name);
    }

    // Every file of the folder and its bytes.
    [[nodiscard]] std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;
        // Only regular files are read: a FIFO that a case made would wait for a writer.
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            files[entry.path().filename().string()] =
                entry.is_regular_file() ? read(entry.path().filename().string()) : "(not read)";
        return files;
    }
};

#endif
