#include "programs/ibs-authority/mail.h"

#include "core/text.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace {

using CurlPtr = Owned<CURL, curl_easy_cleanup>;
using ListPtr = Owned<curl_slist, curl_slist_free_all>;

// Seconds that the mail server has to take a message.
constexpr long mail_seconds = 10;

// RFC 5322's date, in English whatever the locale: "Fri, 01 Jan 2027 00:55:25 +0000".
std::string mail_date(std::int64_t now)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto when = static_cast<std::time_t>(now);
    std::tm parts{};
    if (gmtime_r(&when, &parts) == nullptr)
        return "Thu, 01 Jan 1970 00:00:00 +0000";
    char text[64];
    (void)std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                        days[parts.tm_wday % 7], parts.tm_mday, months[parts.tm_mon % 12],
                        parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// A Message-ID of random hex at the sender's domain.
std::string message_id(const std::string &from)
{
    std::array<unsigned char, 16> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        random.fill(0);
    return "<" + to_hex(random.data(), random.size()) + from.substr(from.find('@')) + ">";
}

bool printable_ascii(const std::string &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7f; });
}

// What libcurl uploads: the message, from where it has got to.
struct Upload {
    const std::string *message;
    std::size_t sent;
};

std::size_t read_message(char *buffer, std::size_t size, std::size_t count, void *data)
{
    auto &upload = *static_cast<Upload *>(data);
    const std::size_t taken = std::min(size * count, upload.message->size() - upload.sent);
    std::copy_n(upload.message->data() + upload.sent, taken, buffer);
    upload.sent += taken;
    return taken;
}

}  // namespace

std::string code_message(const Configuration &config, const std::string &fingerprint,
                         const std::string &identity, const std::string &email,
                         const std::string &code, std::int64_t now)
{
    // A header line stays short of RFC 5322's 998 characters.
    const std::string subject = printable_ascii(identity) && identity.size() <= 200
                                    ? "Enrolment code for " + identity
                                    : std::string("Enrolment code for your identity");
    const std::int64_t minutes = config.code_valid / 60;
    return "From: " + config.mail_from + "\r\nTo: " + email + "\r\nSubject: " + subject
           + " (authority " + fingerprint.substr(0, 16) + ")\r\nDate: " + mail_date(now)
           + "\r\nMessage-ID: " + message_id(config.mail_from)
           + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: 8bit\r\n\r\n"
             "Your code to enrol the identity\r\n\r\n    "
           + identity + "\r\n\r\nwith the ibs authority whose A is\r\n\r\n    " + fingerprint
           + "\r\n\r\nis\r\n\r\n    " + code + "\r\n\r\nIt is valid for " + std::to_string(minutes)
           + " minutes and serves once. Someone asked for it with this identity: if it was not "
             "you,\r\ntell nobody the code and let it expire.\r\n";
}

bool send_mail(const Configuration &config, const std::string &email, const std::string &message,
               std::string &why)
{
    const CurlPtr curl(curl_easy_init());
    const std::string from = "<" + config.mail_from + ">";
    ListPtr recipients(curl_slist_append(nullptr, ("<" + email + ">").c_str()));
    char error[CURL_ERROR_SIZE] = {};
    Upload upload{&message, 0};
    if (!curl || !recipients) {
        why = "out of memory";
        return false;
    }
    CURL *handle = curl.get();
    const bool set = curl_easy_setopt(handle, CURLOPT_URL, config.smtp.c_str()) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps") == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str()) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get()) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_READFUNCTION, read_message) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_READDATA, &upload) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_TIMEOUT, mail_seconds) == CURLE_OK
                     && curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error) == CURLE_OK;
    const CURLcode sent = set ? curl_easy_perform(handle) : CURLE_FAILED_INIT;
    if (sent == CURLE_OK)
        return true;
    why = error[0] != '\0' ? error : curl_easy_strerror(sent);
    return false;
}
