#ifndef IBS_AUTHORITY_TOKENS_H
#define IBS_AUTHORITY_TOKENS_H

// What the server's answers and the administrator's commands share beneath the database:
// enrolment tokens (26 lowercase base32 characters, 130 random bits, stored as their
// SHA-256), the durations that --valid takes, the allow list's patterns and the log's times.

#include "core/bytes.h"

#include <ibs.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t token_characters = 26;

// A new token from libcrypto's private generator: IBS_OK, or IBS_FAILURE with its reason.
ibs_status new_token(std::string &token, ibs_error &error);

// Whether text has a token's form: exactly 26 characters of the lowercase base32 alphabet.
bool token_form(std::string_view text);

// The hex of the token's SHA-256, as the database holds it: IBS_OK, or IBS_FAILURE.
ibs_status token_hash(std::string_view token, std::string &hash, ibs_error &error);

// Whether two hashes' hex are the same, in time that does not depend on where they differ.
bool same_hash(const std::string &a, const std::string &b);

// The email method's codes: 8 decimal digits, stored as their HMAC-SHA-256 under a key of
// at least code_key_bytes, since 10^8 hashes alone would be tried through in a second.
constexpr std::size_t code_key_bytes = 32;

// A new code, uniform over the 10^8 from libcrypto's private generator: IBS_OK, or
// IBS_FAILURE with its reason.
ibs_status new_code(std::string &code, ibs_error &error);

// Whether text has a code's form: exactly 8 decimal digits.
bool code_form(std::string_view text);

// The hex of the code's HMAC-SHA-256 under key: IBS_OK, or IBS_FAILURE.
ibs_status code_hash(std::string_view code, const Bytes &key, std::string &hash, ibs_error &error);

// Whether word is an address as the email method takes it: LOCAL@DOMAIN, DOMAIN
// dot-separated labels of letters, digits and -, at most 254 characters in all.
bool email_form(std::string_view word);

// A duration as --valid takes it, digits and m, h or d ("30m", "24h", "7d"), between one
// minute and at most seconds_at_most: true and its seconds, or false.
bool read_duration(const std::string &text, std::int64_t at_most, std::int64_t &seconds);

// Whether id matches pattern, where * stands for any characters and ? for one, neither of
// them a space or an @.
bool glob_matches(std::string_view pattern, std::string_view id);

// Whether id matches one of patterns.
bool allowed(const std::vector<std::string> &patterns, std::string_view id);

// Seconds since the epoch, now.
std::int64_t now_seconds();

// RFC 3339 in UTC, to the second: "2027-01-31T12:00:00Z".
std::string utc_time(std::int64_t seconds);

#endif
