/*
 * Makes random tokens and mail codes, hashes them to hex, checks the form of incoming text,
 * matches identities against glob patterns, and converts durations and times. The functions keep
 * no state between calls and hand results back through reference parameters. Those that call
 * libcrypto return an ibs_status and write their result only on success, so a failure leaves the
 * caller's string as it was. A secret leaves new_token or new_code in the clear; token_hash or
 * code_hash then turns it into hex, and same_hash compares two such strings.
 */
#include "programs/ibs-authority/tokens.h"

#include "core/text.h"
#include "programs/files/error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

namespace {

// Each character's index is its five-bit value, 0 to 31: a is 0, z is 25, 2 is 26 and 7 is 31.
// token_form accepts just these characters, so the two must change together.
constexpr char base32_alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

// A glob's character class: what * and ? may stand for.
bool wild(std::uint32_t code)
{
    // Keeping @ out stops a * in the local part from reaching into the domain.
    return code != ' ' && code != '@';
}

}  // namespace

ibs_status new_token(std::string &token, ibs_error &error)
{
    // 17 bytes hold the 130 bits; the last six bits are left over.
    std::array<unsigned char, 17> random{};
    if (RAND_priv_bytes(random.data(), static_cast<int>(random.size())) != 1)
        return refuse(error, IBS_FAILURE, "libcrypto could not make random bytes");
    token.clear();
    for (std::size_t k = 0; k < token_characters; ++k) {
        unsigned value = 0;
        // Bits are read from the top of each byte down, and a character may straddle two bytes: k
        // = 1 takes bits 5 to 9, the low three of byte 0 and the top two of byte 1. The last
        // character, k = 25, ends at bit 129.
        for (std::size_t bit = k * 5; bit < k * 5 + 5; ++bit)
            value = (value << 1U) | ((random[bit / 8] >> (7 - bit % 8)) & 1U);
        token += base32_alphabet[value];
    }
    OPENSSL_cleanse(random.data(), random.size());
    return IBS_OK;
}

bool token_form(std::string_view text)
{
    if (text.size() != token_characters)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

// The hash has no salt, so the same token gives the same 64 hex digits every time and can be
// matched with a stored one.
ibs_status token_hash(std::string_view token, std::string &hash, ibs_error &error)
{
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1
        || size != digest.size())
        return refuse(error, IBS_FAILURE, "libcrypto could not compute SHA-256");
    hash = to_hex(digest.data(), digest.size());
    return IBS_OK;
}

ibs_status new_code(std::string &code, ibs_error &error)
{
    // Draws of 32 bits at or over the last whole multiple of 10^8 are drawn again, so that
    // every code is as likely as every other.
    constexpr std::uint64_t codes = 100000000;
    // 2^32 / 10^8 is 42 in whole numbers, so this is 4200000000. Without the limit, the remainders
    // below 94967296 would come up slightly more often than the rest.
    constexpr std::uint64_t whole = (std::uint64_t{1} << 32U) / codes * codes;
    // Starting at the limit makes the loop draw at least once.
    std::uint64_t value = whole;
    while (value >= whole) {
        std::array<unsigned char, 4> random{};
        if (RAND_priv_bytes(random.data(), static_cast<int>(random.size())) != 1)
            return refuse(error, IBS_FAILURE, "libcrypto could not make random bytes");
        value = 0;
        for (const unsigned char byte : random)
            value = (value << 8U) | byte;
        OPENSSL_cleanse(random.data(), random.size());
    }
    // Leading zeros are kept, as code_form wants eight digits: a draw of 4200000005 is refused,
    // while 1200000042 gives "00000042".
    char text[16];
    (void)std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(value % codes));
    code = text;
    OPENSSL_cleanse(text, sizeof text);
    return IBS_OK;
}

bool code_form(std::string_view text)
{
    return text.size() == 8
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The key's length is not tested here: the caller must supply at least code_key_bytes.
ibs_status code_hash(std::string_view code, const Bytes &key, std::string &hash, ibs_error &error)
{
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char *>(code.data()), code.size(), digest.data(),
             &size)
            == nullptr
        || size != digest.size())
        return refuse(error, IBS_FAILURE, "libcrypto could not compute HMAC-SHA-256");
    hash = to_hex(digest.data(), digest.size());
    return IBS_OK;
}

bool email_form(std::string_view word)
{
    // SMTP's path holds at most 256 characters, its brackets among them.
    constexpr std::size_t most = 254;
    const std::size_t at = word.find('@');
    if (word.size() > most || at == std::string_view::npos || at == 0 || at + 1 == word.size()
        || word.find('@', at + 1) != std::string_view::npos)
        return false;
    // The local part goes into the mail's To and the SMTP envelope: printable ASCII alone,
    // none of the characters that end or quote an address there.
    const std::string_view specials = "<>()[]\\,;:\"";
    // Bytes of 0x80 and over fail whether char is signed or not: negative values fail the first
    // test, large ones the second.
    if (!std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(at), [&](char c) {
            return c > ' ' && c < 0x7f && specials.find(c) == std::string_view::npos;
        }))
        return false;
    std::size_t label = 0;
    // k runs one past the last character, so the end of the word closes a label as a dot does. An
    // empty label is refused wherever it stands: "a@.b", "a@b..c" and "a@b." all fail.
    for (std::size_t k = at + 1; k <= word.size(); ++k) {
        if (k == word.size() || word[k] == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const char c = word[k];
        const bool allowed_char =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed_char)
            return false;
        ++label;
    }
    return true;
}

bool same_hash(const std::string &a, const std::string &b)
{
    // The lengths are compared first because CRYPTO_memcmp reads a.size() bytes of both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool read_duration(const std::string &text, std::int64_t at_most, std::int64_t &seconds)
{
    // At most seven digits and a unit: the largest product, 9999999 * 86400, is far inside 64
    // bits, so no overflow check is needed.
    if (text.size() < 2 || text.size() > 8)
        return false;
    std::int64_t count = 0;
    for (std::size_t k = 0; k + 1 < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9')
            return false;
        count = count * 10 + (text[k] - '0');
    }
    std::int64_t unit = 0;
    switch (text.back()) {
    case 'm':
        unit = 60;
        break;
    case 'h':
        unit = 3600;
        break;
    case 'd':
        unit = 86400;
        break;
    default:
        return false;
    }
    // "30m" gives 30 * 60 = 1800. seconds is written even when the result is then refused, as for
    // "0m", so use it only after true.
    seconds = count * unit;
    return count > 0 && seconds <= at_most;
}

bool glob_matches(std::string_view pattern, std::string_view id)
{
    // The classic walk with one point to go back to: the last *, and where its match ends.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < id.size()) {
        const Decoded here = decode_utf8(id, t);
        if (here.length == 0)
            return false;
        if (p < pattern.size() && pattern[p] == '?' && wild(here.code)) {
            ++p;
            t += here.length;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // A later * replaces the earlier one as the point to go back to. It starts out
            // matching nothing.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] != '?' && pattern[p] != '*'
                   && pattern.compare(p, here.length, id.substr(t, here.length)) == 0) {
            p += here.length;
            t += here.length;
        } else if (star != std::string_view::npos) {
            // The * takes one more character, if it may.
            const Decoded taken = decode_utf8(id, resume);
            if (!wild(taken.code))
                return false;
            resume += taken.length;
            p = star + 1;
            t = resume;
        } else {
            return false;
        }
    }
    // id is used up, so what is left of the pattern must be able to match nothing, as only * can.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// An empty list allows nobody.
bool allowed(const std::vector<std::string> &patterns, std::string_view id)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string &pattern) { return glob_matches(pattern, id); });
}

std::int64_t now_seconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string utc_time(std::int64_t seconds)
{
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fills the caller's own struct, so threads do not share a result as they would with
    // gmtime. It fails when the year does not fit, and the epoch is then returned in place of an
    // error.
    if (gmtime_r(&when, &parts) == nullptr)
        return "1970-01-01T00:00:00Z";
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "1970-01-01T00:00:00Z";
    return text;
}
