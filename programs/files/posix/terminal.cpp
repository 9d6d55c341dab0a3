// The system's half of terminal.h on POSIX systems: the controlling terminal, /dev/tty.

#include "programs/files/terminal.h"
#include "core/scope_guard.h"
#include "programs/files/descriptor.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace {

constexpr const char *terminal_path = "/dev/tty";
constexpr const char *no_terminal = "no terminal to ask for a passphrase";
constexpr std::size_t typed_reserve = 256;

// The signals that end a process from its terminal. While a passphrase is typed with echo
// off, each of them first gives the terminal its settings back.
constexpr std::array<int, 4> ending_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The one state that a signal handler needs and cannot be handed: the terminal being read
// and its settings from before echo went off. fd is set last and cleared first, so the
// handler sees either nothing or settings that are complete.
struct SavedTerminal {
    volatile std::sig_atomic_t fd = -1;
    termios settings{};
};
SavedTerminal saved_terminal;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void restore_and_end(int signal_number)
{
    const int fd = saved_terminal.fd;
    if (fd >= 0)
        (void)::tcsetattr(fd, TCSANOW, &saved_terminal.settings);
    // The signal ends the process as it would have without this handler: it is delivered
    // again, with its default action, when the handler returns.
    (void)std::signal(signal_number, SIG_DFL);
    (void)std::raise(signal_number);
}

// The handlers that were there before ours, for each ending signal that got ours.
struct Handlers {
    std::array<struct sigaction, ending_signals.size()> previous{};
    std::array<bool, ending_signals.size()> installed{};
};

void restore_handlers(Handlers *handlers)
{
    for (std::size_t i = 0; i < ending_signals.size(); ++i)
        if (handlers->installed[i])
            (void)::sigaction(ending_signals[i], &handlers->previous[i], nullptr);
}

// The earlier handlers back when it goes.
using SignalGuard = ScopeGuard<Handlers, restore_handlers>;

// Installs the handler for each ending signal, except one that the process ignores: that
// signal would not have ended it.
SignalGuard install_handlers(Handlers &handlers)
{
    struct sigaction action {};
    action.sa_handler = restore_and_end;
    (void)sigemptyset(&action.sa_mask);
    for (const int signal_number : ending_signals)
        (void)sigaddset(&action.sa_mask, signal_number);
    for (std::size_t i = 0; i < ending_signals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(ending_signals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        handlers.installed[i] = ::sigaction(ending_signals[i], &action, &handlers.previous[i]) == 0;
    }
    return SignalGuard(&handlers);
}

// The terminal's own settings back, and nothing left for the handler to restore.
void restore_terminal(SavedTerminal *saved)
{
    const int fd = saved->fd;
    saved->fd = -1;
    (void)::tcsetattr(fd, TCSAFLUSH, &saved->settings);
}

// Echo off for as long as it holds the saved terminal, and the terminal's own settings back
// on every path.
using EchoOff = ScopeGuard<SavedTerminal, restore_terminal>;

ibs_status echo_off(int fd, EchoOff &echo, ibs_error &error)
{
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
        return refuse(error, IBS_FAILURE, system_reason("cannot use the terminal", errno));
    saved_terminal.settings = settings;
    saved_terminal.fd = fd;
    echo.reset(&saved_terminal);
    // Lines are still edited as usual; only the typed characters, and the Enter that ends
    // them, are not shown.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (::tcsetattr(fd, TCSAFLUSH, &settings) != 0)
        return refuse(error, IBS_FAILURE,
                      system_reason("cannot turn the terminal's echo off", errno));
    return IBS_OK;
}

bool write_text(int fd, const std::string &text)
{
    return write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size());
}

// One line, a byte at a time, so that nothing after it is taken from the terminal. Each
// byte is read straight into the line, whose memory is wiped, so that no copy of one is
// left on the stack.
ibs_status read_line(int fd, Bytes &line, ibs_error &error)
{
    line.reserve(typed_reserve);
    for (;;) {
        line.push_back(0);
        const ssize_t got = read_some(fd, &line.back(), 1);
        if (got < 0)
            return refuse(error, IBS_FAILURE, system_reason("cannot read the terminal", errno));
        if (got == 0 || line.back() == '\n') {
            line.pop_back();
            return IBS_OK;
        }
        if (line.size() > IBS_MAX_FILE_BYTES)
            return refuse(error, IBS_INVALID_ARGUMENT, "passphrase longer than 64 KiB");
    }
}

}  // namespace

bool have_terminal()
{
    const ScopedFd terminal(::open(terminal_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    return terminal.valid();
}

void tell_terminal(const std::string &text)
{
    if (text.empty() || ::isatty(STDERR_FILENO) == 1)
        return;
    const ScopedFd terminal(::open(terminal_path, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (terminal.valid())
        (void)write_text(terminal.get(), text);
}

ibs_status type_on_terminal(const std::string &prompt, Bytes &line, ibs_error &error)
{
    const ScopedFd terminal(::open(terminal_path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!terminal.valid())
        return refuse(error, IBS_FAILURE, no_terminal);
    Bytes typed;
    ibs_status read = IBS_FAILURE;
    {
        // The handlers go before echo goes off, and come back after echo is on again.
        Handlers handlers;
        const SignalGuard signals = install_handlers(handlers);
        EchoOff echo;
        // Echo is off before the prompt shows, so nothing typed after the prompt is shown.
        const ibs_status off = echo_off(terminal.get(), echo, error);
        if (off != IBS_OK)
            return off;
        if (!write_text(terminal.get(), prompt))
            return refuse(error, IBS_FAILURE, system_reason("cannot write to the terminal", errno));
        read = read_line(terminal.get(), typed, error);
    }
    // The line end that the user's Enter did not echo.
    if (!write_text(terminal.get(), "\n") && read == IBS_OK)
        return refuse(error, IBS_FAILURE, system_reason("cannot write to the terminal", errno));
    if (read != IBS_OK)
        return read;
    line.swap(typed);
    return IBS_OK;
}
