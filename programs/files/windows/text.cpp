#include "programs/files/windows/text.h"

#include <windows.h>

#include <climits>
#include <cstdio>

std::wstring wide_text(const std::string &text)
{
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length)
        != length)
        return {};
    return wide;
}

bool utf8_text(const wchar_t *text, std::size_t length, std::string &utf8)
{
    utf8.clear();
    if (length == 0)
        return true;
    if (length > INT_MAX / 4)
        return false;
    const int size = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0)
        return false;
    utf8.assign(static_cast<std::size_t>(bytes), '\0');
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, size, utf8.data(), bytes,
                               nullptr, nullptr)
           == bytes;
}

std::string windows_reason(const char *what, unsigned long error)
{
    // The system's text in the user's language, which may not be ASCII: asked for in
    // UTF-16 and turned into UTF-8 like every other text of ibs.
    wchar_t *message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    std::string text;
    const bool have_text = length > 0 && utf8_text(message, length, text);
    if (message != nullptr)
        (void)LocalFree(message);
    // The system ends its messages with a full stop and a line end; a line of ibs has neither.
    while (
        !text.empty()
        && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (!have_text || text.empty()) {
        char code[32];
        (void)std::snprintf(code, sizeof code, "error %lu", error);
        text = code;
    }
    return std::string(what) + ": " + text;
}
