#ifndef IBS_DEMO_TESTS_CAPTURE_H
#define IBS_DEMO_TESTS_CAPTURE_H

#ifdef _WIN32
#include <process.h>
#endif
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

struct FileClose {
    void operator()(std::FILE *file) const { (void)std::fclose(file); }
};

// Windows' tmpfile picks its names from a sequence that processes running at once can share
// (under Wine it then fails with EACCES), so there the file is named after the process;
// "D" deletes it when it is closed.
inline std::FILE *open_sink()
{
#ifdef _WIN32
    const std::string name = "stdout-" + std::to_string(_getpid()) + ".tmp";
    return std::fopen(name.c_str(), "w+bD");
#else
    return std::tmpfile();
#endif
}

// Runs fn with standard output sent to a temporary file, and returns what it wrote.
template <typename Fn> std::string capture_stdout(Fn &&fn)
{
    (void)std::fflush(stdout);
    const std::unique_ptr<std::FILE, FileClose> sink(open_sink());
    const int saved = dup(STDOUT_FILENO);
    if (sink == nullptr || saved < 0 || dup2(fileno(sink.get()), STDOUT_FILENO) < 0) {
        if (saved >= 0)
            close(saved);
        return "(standard output could not be captured)";
    }
    fn();
    (void)std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string out;
    std::rewind(sink.get());
    for (int c = std::fgetc(sink.get()); c != EOF; c = std::fgetc(sink.get()))
        out += static_cast<char>(c);
    return out;
}

#endif
