// The system's half of terminal.h on Windows: the console, CONIN$ and CONOUT$, whatever
// standard input and output are. A passphrase is read as characters (ReadConsoleW) and kept
// as UTF-8, as a UTF-8 terminal gives it on POSIX systems, so that the same passphrase
// opens the same file on both.

#include "programs/files/terminal.h"
#include "core/scope_guard.h"
#include "programs/files/windows/handle.h"
#include "programs/files/windows/text.h"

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

// The Ctrl-C handler while it is in place: taken out again when its owner goes.
struct HandlerTraits {
    using Value = PHANDLER_ROUTINE;
    static constexpr PHANDLER_ROUTINE invalid() { return nullptr; }
    static bool close(PHANDLER_ROUTINE handler)
    {
        return SetConsoleCtrlHandler(handler, FALSE) != 0;
    }
};
using ConsoleHandler = Scoped<HandlerTraits>;

// The console's own mode back, and nothing left for the handler to restore.
void restore_console(SavedConsole *saved)
{
    const HANDLE input = saved->input;
    saved->input = INVALID_HANDLE_VALUE;
    (void)SetConsoleMode(input, saved->mode);
}

// Echo off for as long as it holds the saved console, and the console's own mode back on
// every path. Declared after the handler, so that the mode is back before the handler goes.
using EchoOff = ScopeGuard<SavedConsole, restore_console>;

ibs_status echo_off(HANDLE input, ConsoleHandler &handler, EchoOff &echo, ibs_error &error)
{
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) == 0)
        return refuse(error, IBS_FAILURE,
                      windows_reason("cannot use the terminal", GetLastError()));
    if (SetConsoleCtrlHandler(restore_on_break, TRUE) != 0)
        handler.reset(restore_on_break);
    saved_console.mode = mode;
    saved_console.input = input;
    echo.reset(&saved_console);
    // Lines are still edited as usual, and Ctrl-C still interrupts; only what is typed is
    // not shown.
    if (SetConsoleMode(input, (mode & ~DWORD{ENABLE_ECHO_INPUT}) | ENABLE_LINE_INPUT
                                  | ENABLE_PROCESSED_INPUT)
        == 0)
        return refuse(error, IBS_FAILURE,
                      windows_reason("cannot turn the terminal's echo off", GetLastError()));
    return IBS_OK;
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
ibs_status read_line(HANDLE input, std::string &line, ibs_error &error)
{
    std::wstring typed;
    typed.reserve(typed_reserve);
    std::array<wchar_t, typed_reserve> block{};
    ibs_status read = IBS_OK;
    bool ended = false;
    while (read == IBS_OK && !ended) {
        DWORD got = 0;
        if (ReadConsoleW(input, block.data(), static_cast<DWORD>(block.size()), &got, nullptr) == 0)
            read = refuse(error, IBS_FAILURE,
                          windows_reason("cannot read the terminal", GetLastError()));
        ended = got == 0;
        for (DWORD k = 0; read == IBS_OK && !ended && k < got; ++k) {
            ended = block[k] == L'\n';
            if (ended || block[k] == L'\r')
                continue;
            if (typed.size() == IBS_MAX_FILE_BYTES)
                read = refuse(error, IBS_INVALID_ARGUMENT, "passphrase longer than 64 KiB");
            typed.push_back(block[k]);
        }
    }
    if (read == IBS_OK && !utf8_text(typed.data(), typed.size(), line))
        read = refuse(error, IBS_INVALID_ARGUMENT, "the passphrase is not valid Unicode");
    OPENSSL_cleanse(block.data(), sizeof block);
    OPENSSL_cleanse(typed.data(), typed.size() * sizeof(wchar_t));
    return read;
}

}  // namespace

bool have_terminal()
{
    const ScopedHandle input(open_console(L"CONIN$"));
    DWORD mode = 0;
    return input.valid() && GetConsoleMode(input.get(), &mode) != 0;
}

// Only ibs-git, a POSIX program, tells its terminal what its caller keeps to itself.
void tell_terminal(const std::string & /*text*/) {}

ibs_status type_on_terminal(const std::string &prompt, Bytes &line, ibs_error &error)
{
    const ScopedHandle input(open_console(L"CONIN$"));
    const ScopedHandle output(open_console(L"CONOUT$"));
    DWORD mode = 0;
    if (!input.valid() || !output.valid() || GetConsoleMode(input.get(), &mode) == 0)
        return refuse(error, IBS_FAILURE, no_terminal);
    std::string typed;
    ibs_status read = IBS_FAILURE;
    {
        ConsoleHandler handler;
        EchoOff echo;
        // Echo is off before the prompt shows, so nothing typed after the prompt is shown.
        const ibs_status off = echo_off(input.get(), handler, echo, error);
        if (off != IBS_OK)
            return off;
        if (!write_console(output.get(), prompt))
            return refuse(error, IBS_FAILURE,
                          windows_reason("cannot write to the terminal", GetLastError()));
        read = read_line(input.get(), typed, error);
    }
    // The line end that the user's Enter did not echo.
    if (!write_console(output.get(), "\n") && read == IBS_OK)
        return refuse(error, IBS_FAILURE,
                      windows_reason("cannot write to the terminal", GetLastError()));
    if (read != IBS_OK)
        return read;
    line.assign(typed.begin(), typed.end());
    OPENSSL_cleanse(typed.data(), typed.size());
    return IBS_OK;
}
