/*
 * Performs one blocking GET on a transfer handle of its own, which is cleaned up with its
 * connection when the call returns. The callbacks installed by receive_into fill an Exchange
 * during the transfer. The outcome then splits on the status: without one the whole call fails,
 * with one any later trouble fails only the reply's body.
 */
#include "core/net/http_get.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <utility>

#include "core/net/curl_transfer.hpp"
#include "core/util/handle.hpp"
#include "core/util/text.hpp"

namespace korvale::net {

std::expected<void, std::string> init_http_get() {
  // The static runs curl_global_init once, even when first calls come together, and keeps the
  // result: a failure is not retried.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  return {};
}

// libcurl makes its own OpenSSL context; it gets the roots and rules of ours.
std::expected<HttpReply, std::string> http_get(const HttpGet& get, const TlsConfig& tls) {
  const util::Handle<CURL, curl_easy_cleanup> handle(curl_easy_init());
  if (!handle) return std::unexpected("cannot create a transfer");
  CURL* c = handle.get();
  Exchange body;
  // A cap left at 0 refuses any body that is not empty.
  body.max_body = get.max_body;
  char error[CURL_ERROR_SIZE] = {};
  set_transfer_basics(c, tls, get.user_agent, error);
  curl_easy_setopt(c, CURLOPT_URL, get.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Zero here means libcurl's own default limit for connecting; a zero timeout below means no
  // limit for the whole request.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(get.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(get.timeout.count()));
  receive_into(c, body);
  if (get.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, get.basic_auth->username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, get.basic_auth->password.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Runs after the transfer, when error may be filled; the address is taken out because libcurl's
  // text can quote parts of the request.
  auto failure = [&] { return util::without(transfer_error(rc, error), get.url); };
  if (status == 0) return std::unexpected(failure());
  HttpReply reply{static_cast<std::uint16_t>(status), std::move(body.body), std::nullopt};
  if (body.too_large) {
    // Integer division: 1048576 gives 1024 KiB, and a part of a KiB is cut off.
    reply.body = std::unexpected(fmt::format("reply body larger than {} KiB", get.max_body / 1024));
  } else if (rc != CURLE_OK) {
    reply.body = std::unexpected("error reading reply body: " + failure());
  }
  return reply;
}

}  // namespace korvale::net
