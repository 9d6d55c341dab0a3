#include "programs/files/passphrase.h"

#include "programs/files/input.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace {

bool take_passphrase(Bytes &line, Bytes &passphrase, std::string &why)
{
    if (line.empty()) {
        why = "empty passphrase";
        return false;
    }
    passphrase.swap(line);
    return true;
}

}  // namespace

bool read_passphrase_file(const std::string &name, Bytes &passphrase, std::string &why)
{
    Bytes content;
    if (!read_small_file(name, content, why))
        return false;
    auto end = std::find(content.begin(), content.end(), '\n');
    if (end != content.end() && end != content.begin() && *(end - 1) == '\r')
        --end;
    content.erase(end, content.end());
    return take_passphrase(content, passphrase, why);
}

bool ask_passphrase(const std::string &prompt, Bytes &passphrase, std::string &why)
{
    Bytes typed;
    return type_on_terminal(prompt, typed, why) && take_passphrase(typed, passphrase, why);
}

bool ask_new_passphrase(const std::string &file, Bytes &passphrase, std::string &why)
{
    Bytes first;
    Bytes second;
    if (!ask_passphrase("New passphrase for " + file + ": ", first, why)
        || !ask_passphrase("Repeat the new passphrase: ", second, why))
        return false;
    if (first.size() != second.size()
        || CRYPTO_memcmp(first.data(), second.data(), first.size()) != 0) {
        why = "the two passphrases differ";
        return false;
    }
    passphrase.swap(first);
    return true;
}
