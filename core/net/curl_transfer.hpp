#pragma once
#include <curl/curl.h>

#include <string>

#include "core/net/tls_context.hpp"

namespace korvale::net {

// The options every libcurl transfer of ours sets: failures described into `error` (a buffer of
// CURL_ERROR_SIZE that outlives the transfer), no signals, the user agent, HTTP and HTTPS only,
// no redirects, TLS 1.2 or later trusting the roots of `tls` alone (never libcurl's own bundle).
// `tls` must outlive the transfer.
void set_transfer_basics(CURL* c, const TlsConfig& tls, const std::string& user_agent, char* error);

// A failed transfer's text: its error buffer when libcurl wrote one, else the code's text.
std::string transfer_error(CURLcode rc, const char* error);

}  // namespace korvale::net
