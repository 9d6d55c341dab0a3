/*
 * Turns the library's signature file into the form git looks for, and back, by swapping the labels
 * on its first and last lines and leaving what lies between untouched. Both directions copy the
 * bytes into a string, have end_line_at check the frame and find the END label, then let relabel
 * replace both labels. A file without the expected frame is refused before any label changes.
 */
#include "programs/ibs-git/git.h"

#include <string>

namespace {

const std::string library_begin = "-----BEGIN IBS SIGNATURE-----";
const std::string library_end = "-----END IBS SIGNATURE-----";
const std::string git_begin = "-----BEGIN SIGNED MESSAGE-----";
const std::string git_end = "-----END SIGNED MESSAGE-----";

// Where the END line of text begins when text is begin's line, then anything, then end's
// line, with line ends (LF, or CR LF) that the reader will judge; npos otherwise.
std::size_t end_line_at(const std::string &text, const std::string &begin, const std::string &end)
{
    if (text.compare(0, begin.size(), begin) != 0)
        return std::string::npos;
    // The last END label counts, and only one line end may follow it: a second line end or any
    // other trailing text gives npos.
    const std::size_t at = text.rfind(end);
    if (at == std::string::npos || at < begin.size())
        return std::string::npos;
    const std::string after = text.substr(at + end.size());
    return after == "\n" || after == "\r\n" ? at : std::string::npos;
}

void relabel(std::string &text, std::size_t end_at, const std::string &from_begin,
             const std::string &from_end, const std::string &to_begin, const std::string &to_end)
{
    // The END label goes first, while end_at still holds: the labels differ in length (29 and 30
    // characters for BEGIN), so replacing BEGIN first would move END by one.
    text.replace(end_at, from_end.size(), to_end);
    text.replace(0, from_begin.size(), to_begin);
}

}  // namespace

ibs_status git_armour(const Bytes &library_file, std::string &git_file, ibs_error &error)
{
    git_file.assign(library_file.begin(), library_file.end());
    const std::size_t end_at = end_line_at(git_file, library_begin, library_end);
    if (end_at == std::string::npos)
        return refuse(error, IBS_FAILURE, "the library wrote a signature of another armour");
    relabel(git_file, end_at, library_begin, library_end, git_begin, git_end);
    return IBS_OK;
}

ibs_status library_armour(const Bytes &git_file, Bytes &library_file, ibs_error &error)
{
    std::string file(git_file.begin(), git_file.end());
    const std::size_t end_at = end_line_at(file, git_begin, git_end);
    if (end_at == std::string::npos)
        return refuse(error, IBS_MALFORMED, "not one PEM block labelled SIGNED MESSAGE");
    relabel(file, end_at, git_begin, git_end, library_begin, library_end);
    // The output is written only here, so a refused file leaves library_file as it was.
    library_file.assign(file.begin(), file.end());
    return IBS_OK;
}
