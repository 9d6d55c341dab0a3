/*
 * Takes a passphrase from the first line of a small file, or from two matching entries at the
 * terminal; the caller's passphrase is set only on success.
 */
#include "files/passphrase.h"

#include "files/input.h"

#include <openssl/crypto.h>

#include <algorithm>

bool read_passphrase_file(const std::string &name, Bytes &passphrase, std::string &why)
{
    Bytes content;
    if (!read_small_file(name, content, why))
        return false;
    auto end = std::find(content.begin(), content.end(), '\n');
    // "abc\r\nxyz" gives "abc"; without an LF the whole content counts, a final CR included.
    if (end != content.end() && end != content.begin() && *(end - 1) == '\r')
        --end;
    if (end == content.begin()) {
        why = "empty passphrase";
        return false;
    }
    passphrase.assign(content.begin(), end);
    return true;
}

bool ask_new_passphrase(const std::string &file, Bytes &passphrase, std::string &why)
{
    Bytes first;
    Bytes second;
    if (!ask_passphrase("New passphrase for " + file + ": ", first, why)
        || !ask_passphrase("Repeat the new passphrase: ", second, why))
        return false;
    // Sizes go first, as CRYPTO_memcmp reads first.size() bytes from both.
    if (first.size() != second.size()
        || CRYPTO_memcmp(first.data(), second.data(), first.size()) != 0) {
        why = "the two passphrases differ";
        return false;
    }
    passphrase.swap(first);
    return true;
}
