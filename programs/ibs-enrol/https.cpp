#include "programs/ibs-enrol/https.h"

#include "core/owned.h"
#include "core/text.h"
#include "programs/files/clearing_allocator.h"
#include "programs/files/error.h"

#include <curl/curl.h>

#include <string>

namespace {

using CurlPtr = Owned<CURL, curl_easy_cleanup>;
using HeadersPtr = Owned<curl_slist, curl_slist_free_all>;

// Seconds: to connect, and for the whole exchange (the server cuts off a client after 10 s).
constexpr long connect_seconds = 10;
constexpr long exchange_seconds = 30;

// The body as it comes, into the room reserved for it: nothing is allocated in libcurl's
// call, and a byte over the limit ends the transfer.
struct Receiving {
    Answer *answer;
    bool over = false;
};

// libcurl's write callback, whose type takes a char * that it never writes through.
// NOLINTNEXTLINE(readability-non-const-parameter)
std::size_t take_body(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *receiving = static_cast<Receiving *>(user);
    Bytes &body = receiving->answer->body;
    const std::size_t bytes = size * count;
    if (bytes > answer_limit - body.size()) {
        receiving->over = true;
        return 0;
    }
    const auto *from = reinterpret_cast<const unsigned char *>(data);
    body.insert(body.end(), from, from + bytes);
    return bytes;
}

// The options that make the request what https.h says; CURLE_OK or the first refused.
CURLcode set_options(CURL *curl, const Request &request, const curl_slist *headers,
                     Receiving &receiving, char *detail)
{
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, detail);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty())
        set(CURLOPT_CAINFO, request.ca_file.c_str());
    set(CURLOPT_CONNECTTIMEOUT, connect_seconds);
    set(CURLOPT_TIMEOUT, exchange_seconds);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer_limit));
    set(CURLOPT_WRITEFUNCTION, take_body);
    set(CURLOPT_WRITEDATA, static_cast<void *>(&receiving));
    set(CURLOPT_USERAGENT, "ibs-enrol/1.0");
    set(CURLOPT_HTTPHEADER, headers);
    if (request.body != nullptr) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
        set(CURLOPT_POSTFIELDS, request.body);  // not copied: the caller's clears
    }
    return code;
}

// Why no answer came, for "ibs: SERVER: WHY".
std::string no_answer(CURLcode code, const char *detail, bool over)
{
    if (over || code == CURLE_FILESIZE_EXCEEDED)
        return "its answer is over " + std::to_string(answer_limit / 1024) + " KiB";
    const std::string told = escape_text(detail[0] != '\0' ? detail : curl_easy_strerror(code));
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return "its certificate is not trusted: " + told;
    case CURLE_SSL_CACERT_BADFILE:
        return "cannot read the roots of --ca-file: " + told;
    case CURLE_OPERATION_TIMEDOUT:
        return "no answer in time: " + told;
    default:
        break;
    }
    return "cannot reach it: " + told;
}

}  // namespace

bool start_https()
{
    return curl_global_init_mem(CURL_GLOBAL_DEFAULT, clearing_heap_malloc, clearing_heap_free,
                                clearing_heap_realloc, clearing_heap_strdup, clearing_heap_calloc)
           == CURLE_OK;
}

void stop_https()
{
    curl_global_cleanup();
}

ibs_status https_request(const Request &request, Answer &answer, ibs_error &error)
{
    answer.status = 0;
    answer.body.clear();
    answer.body.reserve(answer_limit);
    const CurlPtr curl(curl_easy_init());
    if (!curl)
        return refuse(error, IBS_FAILURE, "cannot start libcurl (out of memory?)");
    HeadersPtr headers(curl_slist_append(nullptr, "Accept: application/json"));
    // A list that cannot grow is left as it was, and given back here.
    if (headers && request.body != nullptr
        && curl_slist_append(headers.get(), "Content-Type: application/json") == nullptr)
        headers.reset();
    if (!headers)
        return refuse(error, IBS_FAILURE, "cannot make the request (out of memory?)");
    char detail[CURL_ERROR_SIZE] = {};
    Receiving receiving{&answer};
    CURLcode code = set_options(curl.get(), request, headers.get(), receiving, detail);
    if (code != CURLE_OK)
        return refuse(error, IBS_FAILURE,
                      "libcurl refused an option: " + escape_text(curl_easy_strerror(code)));
    code = curl_easy_perform(curl.get());
    if (code == CURLE_OK)
        code = curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    if (code != CURLE_OK)
        return refuse(error, IBS_FAILURE, no_answer(code, detail, receiving.over));
    return IBS_OK;
}
