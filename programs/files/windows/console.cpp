// The system's half of console.h on Windows: a console takes characters, as UTF-16.

#include "programs/files/console.h"
#include "programs/files/windows/text.h"

#include <windows.h>

#include <algorithm>

// Shows UTF-8 text on a console as UTF-16, in pieces. A stream sent to a file or pipe has no
// console mode, so no_console comes back with nothing flushed or written, while failed may come
// after part of the text is shown.
ConsoleWrite write_console(std::FILE *stream, const std::string &text)
{
    const HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetConsoleMode(handle, &mode) == 0)
        return ConsoleWrite::no_console;
    // What went through stdio before comes first.
    if (std::fflush(stream) != 0)
        return ConsoleWrite::failed;
    const std::wstring wide = wide_text(text);
    // Text that converts to nothing is a failure; empty text passes, skips the loop and counts as
    // written.
    if (wide.empty() != text.empty())
        return ConsoleWrite::failed;
    constexpr std::size_t most_at_once = 8192;
    // 20000 units go as 8192, 8192 and 3616. A short write resumes after what was taken, and one
    // that takes nothing fails, or the loop would never end.
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(std::min(wide.size() - done, most_at_once));
        if (WriteConsoleW(handle, wide.data() + done, count, &written, nullptr) == 0
            || written == 0)
            return ConsoleWrite::failed;
        done += written;
    }
    return ConsoleWrite::written;
}

bool error_is_terminal()
{
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr
           && GetConsoleMode(handle, &mode) != 0;
}
