#ifndef IBS_AUTHORITY_SERVE_H
#define IBS_AUTHORITY_SERVE_H

// ibs-authority serve: the HTTPS server (libmicrohttpd, TLS 1.2 or later), its routes, its
// limits and its request log on standard error. It prints the address it listens on, one
// line on standard output, once it does (a port of 0 is the system's choice), and ends
// after the requests in flight (at most 10 s) on SIGTERM or SIGINT.

#include "programs/files/error.h"
#include "programs/ibs-authority/configuration.h"

Failure serve(const Configuration &config, const Authority &authority, const TlsFiles &tls);

#endif
