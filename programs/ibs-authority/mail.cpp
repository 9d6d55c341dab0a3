#include "programs/ibs-authority/mail.h"

#include "core/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <ctime>
#include <vector>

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

// RFC 5322's limit on a line, where a header can be folded and a body wrapped.
constexpr std::size_t line_most = 78;

// The words of text, split at each space.
std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    std::size_t begin = 0;
    for (std::size_t space = text.find(' '); space != std::string::npos;
         begin = space + 1, space = text.find(' ', begin))
        words.push_back(text.substr(begin, space - begin));
    words.push_back(text.substr(begin));
    return words;
}

// Whether an identity can stand in the Subject as it is: printable ASCII words, one space
// apart, each short enough for a folded line, none that a reader would take for an
// encoded-word.
bool plain_words(const std::string &identity)
{
    if (!std::all_of(identity.begin(), identity.end(), [](char c) { return c >= ' ' && c < 0x7f; })
        || identity.find("=?") != std::string::npos)
        return false;
    const std::vector<std::string> words = words_of(identity);
    return std::all_of(words.begin(), words.end(), [](const std::string &word) {
        return !word.empty() && word.size() <= line_most - 10;
    });
}

// RFC 2047's B encoded-words of UTF-8 text, each of whole characters and at most 45 bytes,
// which make 60 of base64: 72 characters a word, a line each once folded.
std::vector<std::string> encoded_words(const std::string &text)
{
    constexpr std::size_t bytes_most = 45;
    std::vector<std::string> words;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = std::min(begin + bytes_most, text.size());
        // Not before a continuation byte, which would split a character.
        while (end < text.size() && end > begin + 1
               && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
        std::array<unsigned char, 4 * bytes_most / 3 + 1> base64{};
        const int size = EVP_EncodeBlock(
            base64.data(), reinterpret_cast<const unsigned char *>(text.data() + begin),
            static_cast<int>(end - begin));
        words.push_back("=?utf-8?B?"
                        + std::string(reinterpret_cast<const char *>(base64.data()),
                                      static_cast<std::size_t>(std::max(size, 0)))
                        + "?=");
        begin = end;
    }
    return words;
}

// A header of words, folded before a word that would take its line past 78 characters.
std::string folded_header(const std::string &name, const std::vector<std::string> &words)
{
    std::string header = name + ":";
    std::size_t line = header.size();
    for (const std::string &word : words) {
        const bool fold = line + 1 + word.size() > line_most && line > name.size() + 1;
        header += fold ? "\r\n " : " ";
        line = (fold ? 1 : line + 1) + word.size();
        header += word;
    }
    return header + "\r\n";
}

// Quoted-printable (RFC 2045) of text, whose lines end in CRLF: 7-bit lines of at most 76
// characters, broken softly where a line of text is longer.
std::string quoted_printable(const std::string &text)
{
    constexpr std::size_t wire_most = 76;
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    std::size_t line = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\r\n") == 0) {
            encoded += "\r\n";
            line = 0;
            ++at;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[at]);
        const bool ends_line = at + 1 == text.size() || text.compare(at + 1, 2, "\r\n") == 0;
        const bool literal =
            (byte > ' ' && byte < 0x7f && byte != '=') || (byte == ' ' && !ends_line);
        const std::string piece = literal ? std::string(1, static_cast<char>(byte))
                                          : std::string{'=', hex[byte >> 4], hex[byte & 0x0f]};
        // Room for the soft break's "=" after it.
        if (line + piece.size() > wire_most - 1) {
            encoded += "=\r\n";
            line = 0;
        }
        encoded += piece;
        line += piece.size();
    }
    return encoded;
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
    std::vector<std::string> subject = {"Enrolment", "code", "for"};
    for (const std::string &word :
         plain_words(identity) ? words_of(identity) : encoded_words(identity))
        subject.push_back(word);
    subject.emplace_back("(authority");
    subject.push_back(fingerprint.substr(0, 16) + ")");
    const std::int64_t minutes = config.code_valid / 60;
    const std::string body =
        "Your code to enrol the identity\r\n\r\n    " + identity
        + "\r\n\r\nwith the ibs authority whose A is\r\n\r\n    " + fingerprint
        + "\r\n\r\nis\r\n\r\n    " + code + "\r\n\r\nIt is valid for " + std::to_string(minutes)
        + " minutes and serves once. Someone asked for it with this\r\nidentity: if it was not "
          "you, tell nobody the code and let it expire.\r\n";
    return "From: " + config.mail_from + "\r\nTo: " + email + "\r\n"
           + folded_header("Subject", subject) + "Date: " + mail_date(now)
           + "\r\nMessage-ID: " + message_id(config.mail_from)
           + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
           + quoted_printable(body);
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
