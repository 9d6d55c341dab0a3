#ifndef IBS_FUZZ_PROMISE_H
#define IBS_FUZZ_PROMISE_H

// What the targets check beyond the sanitizers: what each reader promises. A broken promise
// stops the run, and libFuzzer keeps the input that broke it.

#include "core/bytes.h"
#include "core/text.h"
#include "library/formats/keys.h"
#include "library/formats/pem.h"
#include "library/formats/summary.h"
#include "library/profile/profile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

inline void require(bool holds, const char *promise)
{
    if (!holds) {
        (void)std::fputs("broken promise: ", stderr);
        (void)std::fputs(promise, stderr);
        (void)std::fputs("\n", stderr);
        __builtin_trap();
    }
}

inline Bytes input_bytes(const std::uint8_t *data, std::size_t size)
{
    return {data, data + size};
}

// A file target reads its input as a file, and as DER armoured under each label that its
// reader knows, so that the fuzzer reaches the DER's fields without going through base64.
template <class Check>
void as_file_and_as_der(const std::uint8_t *data, std::size_t size,
                        std::initializer_list<const char *> labels, Check check)
{
    const Bytes input = input_bytes(data, size);
    check(input);
    if (input.empty())
        return;
    for (const char *label : labels) {
        const Bytes armoured = pem_encode(label, input);
        if (armoured.size() <= max_file_bytes)
            check(armoured);
    }
}

// A refusal's reason is printed after "ibs: FILE: ": one line of valid UTF-8 with no
// control character, whatever the file held.
inline void require_reason(const Status &refused)
{
    const std::string &why = refused.why;
    const bool printable = std::none_of(why.begin(), why.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    require(!refused.ok() && !why.empty() && printable && valid_utf8(why),
            "a refusal gives a status and a one-line, printable reason");
}

// What a reader promises of a file that it took: it is the file as written, byte for byte,
// or the same with every line ending in CR LF.
inline bool is_as_written(const Bytes &text, const Bytes &written)
{
    if (text == written)
        return true;
    Bytes crlf;
    for (const unsigned char c : written) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c);
    }
    return text == crlf;
}

// How escape_text prints a text that needs no escape.
inline std::string with_backslashes_doubled(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\\')
            out += c;
    }
    return out;
}

// A passphrase source that gives none, so that no target spends its time in PBKDF2: a key
// reader that asks has found a good container, and stops there.
struct RefusingPassphrase {
    int asked = 0;

    PassphraseSource source()
    {
        return [this](Bytes & /*passphrase*/) {
            ++asked;
            return Status{IBS_PASSPHRASE_NEEDED, "no passphrase"};
        };
    }
};

// A key reader asks for the passphrase once, and only for what show calls an encrypted key.
inline void require_asked_as_shown(const Bytes &text, int asked)
{
    FileSummary summary;
    const bool encrypted =
        describe_file(text, summary).ok() && summary.kind == FileKind::encrypted_private_key;
    require(asked == (encrypted ? 1 : 0),
            "the passphrase is asked once for a good encrypted container, and only then");
}

// The authority that a key names, or the public half of an authority's key, is a public key
// that its own reader takes, with the same fingerprint.
inline void require_public_half(const AuthorityPublicKey &key)
{
    AuthorityPublicKey read;
    require(decode_authority_public_file(encode_authority_public_file(key), read).ok()
                && read.fingerprint == key.fingerprint,
            "a key's authority is a public key of the profile");
}

// What show tells of a file that a reader took.
inline void require_shown(const Bytes &text, FileKind kind, const Fingerprint &fingerprint,
                          const std::string &identity, const std::string &ns)
{
    FileSummary summary;
    require(describe_file(text, summary).ok() && summary.kind == kind && summary.has_fingerprint
                && summary.fingerprint == fingerprint && summary.identity == identity
                && summary.ns == ns,
            "show describes a file that its reader took, as that reader read it");
}

#endif
