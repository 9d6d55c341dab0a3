#ifndef IBS_ENROL_HTTPS_H
#define IBS_ENROL_HTTPS_H

// One HTTPS request to the authority's server, through libcurl: https:// alone, TLS 1.2 or
// later, the server's certificate and name checked against the system's roots or the given
// ones, no redirect followed, the answer bounded in size and the whole exchange in time.

#include "core/bytes.h"

#include <ibs.h>

#include <cstddef>
#include <string>

// An answer holds at most this much: the server's largest (a user key and its identity) is a
// few KiB.
constexpr std::size_t answer_limit = std::size_t{64} * 1024;

// The HTTP status and body of an answer of any status: a refusal's body says why.
struct Answer {
    long status = 0;
    Bytes body;  // a user key in the clear, for POST /v1/keys: cleared as it is freed
};

// What to ask: a GET when body is nullptr, else a POST of body, JSON, of body_size bytes.
struct Request {
    std::string url;
    std::string ca_file;  // the roots to trust instead of the system's, or ""
    const char *body = nullptr;
    std::size_t body_size = 0;
};

// libcurl started for the program, its buffers in the heap that clears what it frees: they
// hold the token and the user key. Before any request; false when libcurl refused.
bool start_https();
void stop_https();

// IBS_OK and the answer, whatever its status; IBS_FAILURE, with the reason in error, when no
// answer came (the server unreachable or untrusted, too slow, or its answer over the limit).
ibs_status https_request(const Request &request, Answer &answer, ibs_error &error);

#endif
