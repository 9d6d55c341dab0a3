#ifndef IBS_EXPLAIN_PAGE_H
#define IBS_EXPLAIN_PAGE_H

// The walk's text, for a terminal of 80 columns: headings, paragraphs wrapped at the
// width, numbers in full, and verdicts. Every line is ASCII and at most 80 characters.
// In a heading's, a paragraph's or a verdict's text a '~' is a space that a line never
// breaks at, so that a term such as "(mod~n)" or "2^256~+~297" stays whole; it prints as a
// space (the walk prints no tilde of its own there).
//
// A number block is one line with the number's name (its first word) and its size at the
// right margin, then its digits, four spaces in, 76 to a line:
//
//     t = r^e mod n, the commitment                                     511 bits
//         8437...

#include <openssl/bn.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t page_width = 80;

struct Page {
    std::string text;
    // The verdict lines that did not come out as the walk says they must.
    std::vector<std::string> wrong;
    // The first value that could not be computed or printed, once one could not.
    std::string failed;
};

// The title underlined with rule ('=' for a part, '-' for a step within one).
void heading(Page &page, std::string_view title, char rule);

void line_break(Page &page);

// Words wrapped at the width, then an empty line.
void paragraph(Page &page, std::string_view text);

// The same without the empty line after it, for the page's last words.
void last_words(Page &page, std::string_view text);

// x in decimal, as a number block labelled "label", its size in bits.
void number(Page &page, std::string_view label, const BIGNUM *x);

// bytes in lowercase hexadecimal, as a number block whose size is in bytes.
void octets(Page &page, std::string_view label, const unsigned char *bytes, std::size_t count);

// A text value: NAME = "TEXT", and what it is.
void text_value(Page &page, std::string_view name, std::string_view text, std::string_view what);

// One verdict: "Verdict: " and says when it came out as the walk says it must (holds);
// otherwise "Verdict: " and otherwise, which is also recorded as wrong.
void verdict(Page &page, bool holds, std::string_view says, std::string_view otherwise);

// Records that the value named could not be computed; the first such name is kept.
void could_not(Page &page, std::string_view name);

#endif
