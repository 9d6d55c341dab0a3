#include "programs/files/passphrase.h"

#include "programs/files/input.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace {

ibs_status take_passphrase(Bytes &line, Bytes &passphrase, ibs_error &error)
{
    if (line.empty())
        return refuse(error, IBS_INVALID_ARGUMENT, "empty passphrase");
    passphrase.swap(line);
    return IBS_OK;
}

}  // namespace

ibs_status read_passphrase_file(const std::string &name, Bytes &passphrase, ibs_error &error)
{
    Bytes content;
    const ibs_status read = read_small_file(name, content, error);
    if (read != IBS_OK)
        return read;
    auto end = std::find(content.begin(), content.end(), '\n');
    if (end != content.end() && end != content.begin() && *(end - 1) == '\r')
        --end;
    content.erase(end, content.end());
    return take_passphrase(content, passphrase, error);
}

ibs_status ask_passphrase(const std::string &prompt, Bytes &passphrase, ibs_error &error)
{
    Bytes typed;
    const ibs_status typed_status = type_on_terminal(prompt, typed, error);
    if (typed_status != IBS_OK)
        return typed_status;
    return take_passphrase(typed, passphrase, error);
}

ibs_status ask_new_passphrase(const std::string &file, Bytes &passphrase, ibs_error &error)
{
    Bytes first;
    Bytes second;
    ibs_status status = ask_passphrase("New passphrase for " + file + ": ", first, error);
    if (status == IBS_OK)
        status = ask_passphrase("Repeat the new passphrase: ", second, error);
    if (status != IBS_OK)
        return status;
    if (first.size() != second.size()
        || CRYPTO_memcmp(first.data(), second.data(), first.size()) != 0)
        return refuse(error, IBS_INVALID_ARGUMENT, "the two passphrases differ");
    passphrase.swap(first);
    return IBS_OK;
}
