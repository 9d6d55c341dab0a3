/*
 * Takes a passphrase from a file or the terminal into a local buffer, and hands it to the caller
 * by swap once it is accepted. Both ways end in take_passphrase, which refuses an empty one.
 * Asking for a new one runs ask_passphrase twice and compares the results.
 */
#include "programs/files/passphrase.h"

#include "programs/files/input.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace {

ibs_status take_passphrase(Bytes &line, PassphraseUse use, Bytes &passphrase, ibs_error &error)
{
    if (line.empty())
        return refuse(error, IBS_INVALID_ARGUMENT,
                      use == PassphraseUse::new_file
                          ? "the passphrase is empty: give one, or --no-passphrase to write the "
                            "key in the clear"
                          : "the passphrase is empty: give the one that the key is encrypted with");
    passphrase.swap(line);
    return IBS_OK;
}

}  // namespace

ibs_status read_passphrase_file(const std::string &name, PassphraseUse use, Bytes &passphrase,
                                ibs_error &error)
{
    Bytes content;
    const ibs_status read = read_small_file(name, content, error);
    if (read != IBS_OK)
        return read;
    // "abc\r\n" gives "abc": end stops at the LF, then steps back over the CR. Without an LF the
    // whole file is kept, a final CR included.
    auto end = std::find(content.begin(), content.end(), '\n');
    if (end != content.end() && end != content.begin() && *(end - 1) == '\r')
        --end;
    content.erase(end, content.end());
    return take_passphrase(content, use, passphrase, error);
}

ibs_status ask_passphrase(const std::string &prompt, PassphraseUse use, Bytes &passphrase,
                          ibs_error &error)
{
    Bytes typed;
    const ibs_status typed_status = type_on_terminal(prompt, typed, error);
    if (typed_status != IBS_OK)
        return typed_status;
    return take_passphrase(typed, use, passphrase, error);
}

ibs_status ask_new_passphrase(const std::string &file, Bytes &passphrase, ibs_error &error)
{
    Bytes first;
    Bytes second;
    ibs_status status =
        ask_passphrase("New passphrase for " + file + ": ", PassphraseUse::new_file, first, error);
    // Asked only when the first was accepted; an empty repeat is reported as empty, not as
    // different.
    if (status == IBS_OK)
        status =
            ask_passphrase("Repeat the new passphrase: ", PassphraseUse::new_file, second, error);
    if (status != IBS_OK)
        return status;
    // The sizes are compared first because CRYPTO_memcmp reads the same count from both buffers;
    // its time does not depend on where they differ.
    if (first.size() != second.size()
        || CRYPTO_memcmp(first.data(), second.data(), first.size()) != 0)
        return refuse(error, IBS_INVALID_ARGUMENT, "the two passphrases differ");
    passphrase.swap(first);
    return IBS_OK;
}
