// The authorities that the user trusts, as git's configuration names them: read by running
// git itself, so that ~/, includes and `git -c` mean what they mean to git. Each must be an
// absolute path once git has expanded it: git runs ibs-git in the worktree, where a relative
// one would name a file of the repository being verified, which could then vouch for itself.

#include "programs/ibs-git/git.h"

#include "core/text.h"
#include "programs/files/spawn.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

// More than any list of key files' names.
constexpr std::size_t most_output = std::size_t{1024} * 1024;

// -z ends each value with a NUL: a name may hold a line feed.
const char *const git_config[] = {"git",       "config",        "-z",   "--type=path",
                                  "--get-all", "ibs.authority", nullptr};

}  // namespace

ibs_status configured_authorities(std::vector<std::string> &files, ibs_error &error)
{
    files.clear();
    std::string text;
    int status = -1;
    const ibs_status ran =
        run_for_output(git_config, "git config", most_output, text, status, error);
    if (ran != IBS_OK)
        return ran;
    // 1: the key is not set.
    if (status == 1 && text.empty())
        return IBS_OK;
    if (status != 0)
        return refuse(
            error, IBS_FAILURE,
            "git config --get-all ibs.authority failed"
                + (status < 0 ? std::string() : " (exit " + std::to_string(status) + ")"));
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        std::string file = text.substr(at, end - at);
        if (file.empty() || file[0] != '/')
            return refuse(error, IBS_MALFORMED,
                          "ibs.authority " + escape_text(file)
                              + " is a relative path, which would name a file of the repository"
                                " being verified: give it from / or ~/");
        files.push_back(std::move(file));
        at = end + 1;
    }
    return IBS_OK;
}
