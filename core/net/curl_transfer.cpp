#include "core/net/curl_transfer.hpp"

#include <openssl/ssl.h>

namespace korvale::net {
namespace {

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  static_cast<const TlsConfig*>(user)->apply_to(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

}  // namespace

void set_transfer_basics(CURL* c, const TlsConfig& tls, const std::string& user_agent,
                         char* error) {
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<TlsConfig*>(&tls));
}

std::string transfer_error(CURLcode rc, const char* error) {
  return error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
}

}  // namespace korvale::net
