#ifndef IBS_FILES_WINDOWS_TEXT_H
#define IBS_FILES_WINDOWS_TEXT_H

// Windows speaks UTF-16 where ibs speaks UTF-8: the conversions between the two, and
// reasons built from the system's error codes.

#include <string>

// The UTF-16 form of UTF-8 text; empty when text is not UTF-8 (or is empty), which no file
// call accepts as a name.
std::wstring wide_text(const std::string &text);

// The UTF-8 form of UTF-16 text; false when it holds a lone surrogate, which is no
// character at all.
bool utf8_text(const wchar_t *text, std::size_t length, std::string &utf8);

// "WHAT: " and the system's text for a GetLastError code.
std::string windows_reason(const char *what, unsigned long error);

#endif
