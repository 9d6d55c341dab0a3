#ifndef IBS_AUTHORITY_MAIL_H
#define IBS_AUTHORITY_MAIL_H

// The email method's mail: a plain-text message that holds a code, sent through the
// configured SMTP server by libcurl.

#include "programs/ibs-authority/configuration.h"

#include <cstdint>
#include <string>

// The message from config's address to email, naming identity and the authority's A, with
// the code, valid for config.code_valid; its Date is now's. Its lines keep RFC 5322's 78
// characters where they can and its 998 always: the Subject is folded, and names an identity
// that is not short words of printable ASCII in RFC 2047's encoded-words; the body is UTF-8
// sent quoted-printable.
std::string code_message(const Configuration &config, const std::string &fingerprint,
                         const std::string &identity, const std::string &email,
                         const std::string &code, std::int64_t now);

// Sends message to email through config.smtp: true, or false with libcurl's reason in why.
bool send_mail(const Configuration &config, const std::string &email, const std::string &message,
               std::string &why);

#endif
