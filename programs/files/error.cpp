/*
 * Builds Failure values, joins them and turns them into printed lines and an exit status. Commands
 * return a Failure up to run_program, which starts the library first, then prints the failure and
 * its also entries and converts the status.
 */
#include "programs/files/error.h"

#include "core/reason.h"
#include "programs/files/console.h"
#include "programs/files/library_start.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

ibs_status refuse(ibs_error &error, ibs_status status, const std::string &why)
{
    write_reason(error.reason, why);
    return status;
}

Failure failure_of(Exit status, const std::string &about, const std::string &why)
{
    Failure failure;
    failure.status = status;
    failure.about = about;
    failure.why = why;
    return failure;
}

Failure ending(Exit status)
{
    return failure_of(status, "", "");
}

Failure file_failure(const std::string &file, const std::string &why, Exit status)
{
    return failure_of(status, shown_name(file), why);
}

Failure file_failure(const std::string &file, const ibs_error &error)
{
    return file_failure(file, std::string(error.reason));
}

void add_failure(Failure &failure, Failure next)
{
    // The first failure keeps its status; later ones add only their lines.
    if (!failure)
        failure = std::move(next);
    else
        failure.also.push_back(std::move(next));
}

namespace {

// failure's own line, "PROGRAM: ABOUT: WHY", or "" when it has none.
std::string own_line(const char *program, const Failure &failure)
{
    // With about "a.txt" and why "is empty", the program ibs gives "ibs: a.txt: is empty"; with no
    // about, "ibs: is empty".
    if (failure.about.empty() && failure.why.empty())
        return {};
    return std::string(program) + ": "
           + (failure.about.empty() ? std::string() : failure.about + ": ") + failure.why + "\n";
}

}  // namespace

void print_failure(const char *program, const Failure &failure)
{
    const std::string line = own_line(program, failure);
    if (!line.empty())
        print_error(line);
    // Entries can hold entries of their own, printed depth first; failure_lines keeps the same
    // order.
    for (const Failure &next : failure.also)
        print_failure(program, next);
}

std::string failure_lines(const char *program, const Failure &failure)
{
    std::string lines = own_line(program, failure);
    for (const Failure &next : failure.also)
        lines += failure_lines(program, next);
    return lines;
}

Failure print_text(const std::string &text)
{
    return print_out(text) ? Failure{} : ending(Exit::failed);
}

int run_program(const char *program, Failure (*run)(const std::vector<std::string> &words),
                int argc, char **argv)
{
    // Printing is inside the try as well, so running out of memory while a line is built still
    // ends with a message and a status.
    try {
        // The min keeps the range valid when argc is 0: both ends are then argv, and run gets no
        // words.
        const Failure failure = start_library()
                                    ? run({argv + std::min(argc, 1), argv + argc})
                                    : failure_of(Exit::failed, "", "cannot start the library");
        print_failure(program, failure);
        return exit_code(failure.status);
    } catch (const std::bad_alloc &) {
        // Lines that need no memory.
        (void)std::fputs(program, stderr);
        (void)std::fputs(": out of memory\n", stderr);
        return exit_code(Exit::failed);
    }
}
