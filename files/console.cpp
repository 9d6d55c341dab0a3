/*
 * Prints text and reports whether it got out. On Windows both functions share write_text, which
 * sends UTF-16 to a real console and bytes to anything else; on other systems stdio takes the
 * bytes directly.
 */
#include "files/console.h"

#include <cstdio>

#ifdef _WIN32
#include "files/windows/text.h"

#include <windows.h>

#include <algorithm>

namespace {

// Writes text to stream, or to the console behind it as UTF-16.
bool write_text(std::FILE *stream, DWORD handle_name, const std::string &text)
{
    const HANDLE handle = GetStdHandle(handle_name);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which is how a redirected stream is recognised.
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0)
        return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
    // What went through stdio before comes first.
    if (std::fflush(stream) != 0)
        return false;
    const std::wstring wide = wide_text(text);
    // An empty result from text that was not empty counts as a failed conversion.
    if (wide.empty() != text.empty())
        return false;
    constexpr std::size_t most_at_once = 8192;
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        // 20000 units go out as 8192, 8192 and 3616, if each call writes all it is given.
        const auto count = static_cast<DWORD>(std::min(wide.size() - done, most_at_once));
        if (WriteConsoleW(handle, wide.data() + done, count, &written, nullptr) == 0
            || written == 0)
            return false;
        done += written;
    }
    return true;
}

}  // namespace

bool print_out(const std::string &text)
{
    return write_text(stdout, STD_OUTPUT_HANDLE, text);
}

void print_error(const std::string &line)
{
    (void)write_text(stderr, STD_ERROR_HANDLE, line);
}

#else

bool print_out(const std::string &text)
{
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

void print_error(const std::string &line)
{
    (void)std::fprintf(stderr, "%s", line.c_str());
}

#endif
