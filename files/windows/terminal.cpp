// The terminal's half of passphrase.h on Windows: the console, CONIN$ and CONOUT$, whatever
// standard input and output are. A passphrase is read as characters (ReadConsoleW) and kept
// as UTF-8, as a UTF-8 terminal gives it on POSIX systems, so that the same passphrase
// opens the same file on both.

#include "files/passphrase.h"
#include "files/windows/handle.h"
#include "files/windows/text.h"
#include "profile/profile.h"

#include <windows.h>

#include <openssl/crypto.h>

#include <array>
#include <string>

namespace {

constexpr const char *no_terminal = "no terminal to ask for a passphrase";
constexpr std::size_t typed_reserve = 256;

// The one state that the console's Ctrl-C handler needs and cannot be handed: the console
// input being read and its mode from before echo went off. The handler runs on a thread of
// its own; input is set last and cleared first.
struct SavedConsole {
    HANDLE volatile input = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
};
SavedConsole saved_console;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Gives the console its mode back, since a console's mode outlives the process that set it.
// Ctrl-C and Ctrl-Break then end the process as Windows' own handler does, with
// STATUS_CONTROL_C_EXIT (Wine's would exit with 0, as if all were well); other events go on
// to the next handler.
BOOL WINAPI restore_on_break(DWORD event)
{
    const HANDLE input = saved_console.input;
    if (input != INVALID_HANDLE_VALUE)
        (void)SetConsoleMode(input, saved_console.mode);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        ExitProcess(STATUS_CONTROL_C_EXIT);
    return FALSE;
}

// The console's input or its output, whatever standard input and output are.
HANDLE open_console(const wchar_t *console)
{
    return CreateFileW(console, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Echo off for as long as it lives, with the handler in place, and the console's own mode
// back on every path.
struct EchoOff {
    HANDLE input = INVALID_HANDLE_VALUE;
    bool handler = false;

    EchoOff() = default;
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
    EchoOff(EchoOff &&) = delete;
    EchoOff &operator=(EchoOff &&) = delete;
    ~EchoOff()
    {
        if (input != INVALID_HANDLE_VALUE) {
            saved_console.input = INVALID_HANDLE_VALUE;
            (void)SetConsoleMode(input, saved_console.mode);
        }
        if (handler)
            (void)SetConsoleCtrlHandler(restore_on_break, FALSE);
    }
};

bool echo_off(HANDLE input, EchoOff &echo, std::string &why)
{
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) == 0) {
        why = windows_reason("cannot use the terminal", GetLastError());
        return false;
    }
    echo.handler = SetConsoleCtrlHandler(restore_on_break, TRUE) != 0;
    saved_console.mode = mode;
    saved_console.input = input;
    echo.input = input;
    // Lines are still edited as usual, and Ctrl-C still interrupts; only what is typed is
    // not shown.
    if (SetConsoleMode(input, (mode & ~DWORD{ENABLE_ECHO_INPUT}) | ENABLE_LINE_INPUT
                                  | ENABLE_PROCESSED_INPUT)
        == 0) {
        why = windows_reason("cannot turn the terminal's echo off", GetLastError());
        return false;
    }
    return true;
}

bool write_console(HANDLE output, const std::string &text)
{
    const std::wstring wide = wide_text(text);
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        if (WriteConsoleW(output, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                          &written, nullptr)
                == 0
            || written == 0)
            return false;
        done += written;
    }
    return !wide.empty() || text.empty();
}

// One line, without its CR LF. In line mode the console gives at most one line a read, so
// nothing after it is taken; it is read in blocks, as Wine's console drops what a read of
// one character leaves.
bool read_line(HANDLE input, std::string &line, std::string &why)
{
    std::wstring typed;
    typed.reserve(typed_reserve);
    std::array<wchar_t, typed_reserve> block{};
    bool read = true;
    bool ended = false;
    while (read && !ended) {
        DWORD got = 0;
        if (ReadConsoleW(input, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)
            == 0) {
            why = windows_reason("cannot read the terminal", GetLastError());
            read = false;
        }
        ended = got == 0;
        for (DWORD k = 0; read && !ended && k < got; ++k) {
            ended = block[k] == L'\n';
            if (ended || block[k] == L'\r')
                continue;
            if (typed.size() == max_file_bytes) {
                why = "passphrase longer than 64 KiB";
                read = false;
            }
            typed.push_back(block[k]);
        }
    }
    if (read && !utf8_text(typed.data(), typed.size(), line)) {
        why = "the passphrase is not valid Unicode";
        read = false;
    }
    OPENSSL_cleanse(block.data(), sizeof block);
    OPENSSL_cleanse(typed.data(), typed.size() * sizeof(wchar_t));
    return read;
}

}  // namespace

bool have_terminal()
{
    const Handle input(open_console(L"CONIN$"));
    DWORD mode = 0;
    return input.handle != INVALID_HANDLE_VALUE && GetConsoleMode(input.handle, &mode) != 0;
}

bool type_on_terminal(const std::string &prompt, Bytes &line, std::string &why)
{
    const Handle input(open_console(L"CONIN$"));
    const Handle output(open_console(L"CONOUT$"));
    DWORD mode = 0;
    if (input.handle == INVALID_HANDLE_VALUE || output.handle == INVALID_HANDLE_VALUE
        || GetConsoleMode(input.handle, &mode) == 0) {
        why = no_terminal;
        return false;
    }
    std::string typed;
    bool read = false;
    {
        EchoOff echo;
        // Echo is off before the prompt shows, so nothing typed after the prompt is shown.
        if (!echo_off(input.handle, echo, why))
            return false;
        if (!write_console(output.handle, prompt)) {
            why = windows_reason("cannot write to the terminal", GetLastError());
            return false;
        }
        read = read_line(input.handle, typed, why);
    }
    // The line end that the user's Enter did not echo.
    if (!write_console(output.handle, "\n") && read) {
        why = windows_reason("cannot write to the terminal", GetLastError());
        return false;
    }
    if (!read)
        return false;
    line.assign(typed.begin(), typed.end());
    OPENSSL_cleanse(typed.data(), typed.size());
    return true;
}
