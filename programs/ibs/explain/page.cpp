#include "programs/ibs/explain/page.h"

#include "core/owned.h"
#include "core/text.h"

#include <algorithm>

namespace {

constexpr std::size_t digit_indent = 4;
constexpr char unbroken_space = '~';

std::string spaced(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), unbroken_space, ' ');
    return out;
}

void line(Page &page, std::string_view text)
{
    page.text.append(text);
    page.text += '\n';
}

// Words joined with single spaces into lines of at most width - indent characters; a word
// longer than that stands alone on its line. Unless told that the text is a value's, its
// unbroken spaces bind their words into one and print as spaces.
void wrap(Page &page, std::string_view text, std::size_t indent, bool value = false)
{
    std::string current;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (!current.empty() && indent + current.size() + 1 + word.size() > page_width) {
            line(page, std::string(indent, ' ') + current);
            current.clear();
        }
        if (!current.empty())
            current += ' ';
        current.append(value ? std::string(word) : spaced(word));
        at = end;
    }
    if (!current.empty())
        line(page, std::string(indent, ' ') + current);
}

// The label at the left and the size at the right margin, or the size on a line of its
// own when the two do not fit together.
void label_line(Page &page, std::string_view label, const std::string &size)
{
    if (label.size() + 1 + size.size() > page_width) {
        wrap(page, label, 0);
        line(page, std::string(page_width - size.size(), ' ') + size);
        return;
    }
    line(page,
         std::string(label) + std::string(page_width - label.size() - size.size(), ' ') + size);
}

void digits(Page &page, std::string_view all)
{
    const std::size_t per_line = page_width - digit_indent;
    for (std::size_t at = 0; at < all.size(); at += per_line)
        line(page, std::string(digit_indent, ' ') + std::string(all.substr(at, per_line)));
}

// An empty line before a heading, a paragraph or a verdict that follows a number.
void separate(Page &page)
{
    const std::size_t size = page.text.size();
    if (size > 0 && (size < 2 || page.text.compare(size - 2, 2, "\n\n") != 0))
        line(page, "");
}

}  // namespace

void heading(Page &page, std::string_view title, char rule)
{
    separate(page);
    wrap(page, title, 0);
    line(page, std::string(std::min(title.size(), page_width), rule));
    line(page, "");
}

void last_words(Page &page, std::string_view text)
{
    separate(page);
    wrap(page, text, 0);
}

void line_break(Page &page)
{
    line(page, "");
}

void paragraph(Page &page, std::string_view text)
{
    separate(page);
    wrap(page, text, 0);
    line(page, "");
}

void number(Page &page, std::string_view label, const BIGNUM *x)
{
    const OpensslText decimal(BN_bn2dec(x));
    if (decimal == nullptr) {
        could_not(page, label.substr(0, label.find(' ')));
        return;
    }
    const int bits = BN_num_bits(x);
    label_line(page, label, std::to_string(bits) + (bits == 1 ? " bit" : " bits"));
    digits(page, decimal.get());
}

void octets(Page &page, std::string_view label, const unsigned char *bytes, std::size_t count)
{
    label_line(page, label, std::to_string(count) + (count == 1 ? " byte" : " bytes"));
    digits(page, to_hex(bytes, count));
}

void text_value(Page &page, std::string_view name, std::string_view text, std::string_view what)
{
    wrap(page, std::string(name) + " = \"" + std::string(text) + "\", " + std::string(what), 0,
         true);
}

void verdict(Page &page, bool holds, std::string_view says, std::string_view otherwise)
{
    const std::string said = "Verdict: " + std::string(holds ? says : otherwise);
    separate(page);
    wrap(page, said, 0);
    line(page, "");
    if (!holds)
        page.wrong.push_back(spaced(said));
}

void could_not(Page &page, std::string_view name)
{
    if (page.failed.empty())
        page.failed = std::string(name);
}
