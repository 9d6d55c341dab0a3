// ibs.exe's main: libcrypto's allocator that clears, the wide command line as UTF-8, and
// binary standard streams.

#include "programs/files/clearing_allocator.h"
#include "programs/files/exit.h"
#include "programs/files/windows/text.h"
#include "programs/ibs/commands.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace {

// Standard input and output carry files ("-"), which text mode would change; standard
// error is binary too, so that every line of ibs ends in LF. A stream that is closed
// (EBADF) is left as it is.
bool binary_streams()
{
    for (FILE *stream : {stdin, stdout, stderr})
        if (_setmode(_fileno(stream), _O_BINARY) == -1 && errno != EBADF)
            return false;
    return true;
}

// The arguments as UTF-8, whatever the console's code page: the wide command line is the
// one that holds every character as it was typed.
bool utf8_arguments(int argc, wchar_t **argv, std::vector<std::string> &words)
{
    words.resize(static_cast<std::size_t>(argc));
    for (std::size_t k = 0; k < words.size(); ++k)
        if (!utf8_text(argv[k], std::wcslen(argv[k]), words[k]))
            return false;
    return true;
}

int run_wide(int argc, wchar_t **argv)
{
    if (!binary_streams()) {
        (void)std::fputs("ibs: cannot make the standard streams binary\n", stderr);
        return exit_code(Exit::failed);
    }
    std::vector<std::string> words;
    if (!utf8_arguments(argc, argv, words)) {
        (void)std::fputs("ibs: the command line is not valid Unicode\n", stderr);
        return exit_code(Exit::failed);
    }
    std::vector<char *> pointers;
    pointers.reserve(words.size() + 1);
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return run_ibs(argc, pointers.data());
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    // Before libcrypto allocates anything: the copies of keys that it frees are cleared.
    if (!use_clearing_allocator()) {
        (void)std::fputs("ibs: libcrypto refused the allocator that clears what it frees\n",
                         stderr);
        return exit_code(Exit::failed);
    }
    try {
        return run_wide(argc, argv);
    } catch (const std::bad_alloc &) {
        (void)std::fputs("ibs: out of memory\n", stderr);
        return exit_code(Exit::failed);
    }
}
