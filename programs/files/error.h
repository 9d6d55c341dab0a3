#ifndef IBS_FILES_ERROR_H
#define IBS_FILES_ERROR_H

// How a program's calls fail. files/'s calls fail as the library's do, with its status and
// a one-line reason in its ibs_error. A program's commands carry a failure up as one value,
// the exit status that it makes and its line, to the one place that prints it and ends the
// program with that status.

#include "programs/files/exit.h"

#include <ibs.h>

#include <string>
#include <vector>

// Sets error's reason to why, as the library's calls set theirs (one cut where a character
// begins, ending in "...", should it not fit), and returns status.
ibs_status refuse(ibs_error &error, ibs_status status, const std::string &why);

// How a call ended: Exit::done, or how it failed and the line that says so, "PROGRAM:
// ABOUT: WHY" (or "PROGRAM: WHY" when about is empty). A call whose lines went out as it
// went, a file at a time, ends with its status and no line of its own; a verdict that is
// good may have its line too (ibs-git's, which git shows).
struct Failure {
    Exit status = Exit::done;
    std::string about;  // what the line is about as it is printed: a file's shown name, say
    std::string why;    // the reason; with about empty too, there is no line
    // Lines for what went wrong after it (a file that could not be taken back, a second name
    // that is not UTF-8), printed after its own; they do not change the status.
    std::vector<Failure> also;

    explicit operator bool() const { return status != Exit::done; }
};

// A failure and its line.
Failure failure_of(Exit status, const std::string &about, const std::string &why);

// A call that failed (or ended) with status and prints no line.
Failure ending(Exit status);

// A failure about the file named file (as shown_name prints it), for why or for the
// reason of the library's call that failed on it.
Failure file_failure(const std::string &file, const std::string &why, Exit status = Exit::failed);
Failure file_failure(const std::string &file, const ibs_error &error);

// Adds next to failure's lines: failure becomes next when it is none yet, else next is
// printed after it.
void add_failure(Failure &failure, Failure next);

// Prints failure's lines, each "PROGRAM: ...", on standard error.
void print_failure(const char *program, const Failure &failure);

// The lines that print_failure prints, as one text ("" for none).
std::string failure_lines(const char *program, const Failure &failure);

// Writes a program's help or version to standard output. A failure to write them ends the
// call with no line: a reader that stopped early (ibs --help | head) is nothing to report.
Failure print_text(const std::string &text);

// A program's whole call, for its run_ibs or run_ibs_git: the library started, run given
// the words after the program's name, and, the one place where this is done, how it ended
// printed and made its exit status.
int run_program(const char *program, Failure (*run)(const std::vector<std::string> &words),
                int argc, char **argv);

#endif
