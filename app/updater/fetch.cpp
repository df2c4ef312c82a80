/*
 * Runs one blocking GET on libcurl and returns the status with the body, or a text that says why
 * there is none. The address and header texts are checked before a handle is made. After the
 * transfer the outcome is sorted in a fixed order: too large, stalled, any other transfer error,
 * then the reply. The status is returned as it came, so judging it is left to the caller.
 */
#include "app/updater/fetch.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/net/curl_transfer.hpp"
#include "core/net/url_parts.hpp"
#include "core/util/handle.hpp"
#include "core/util/text.hpp"

namespace korvale::app::updater {

std::expected<void, std::string> check_address(std::string_view url, bool allow_loopback_http) {
  const auto origin = net::url_parts(url);
  if (!origin) return std::unexpected("the address is not a valid URL");
  const bool https = origin->scheme == "https";
  const bool local_http =
      origin->scheme == "http" && allow_loopback_http && net::is_loopback_host(origin->host);
  if (!https && !local_http) return std::unexpected("the address is not an https address");
  return {};
}

std::expected<Fetched, std::string> fetch(const FetchRequest& request, const FetchLimits& limits,
                                          const net::TlsConfig& tls) {
  if (auto ok = check_address(request.url, request.allow_loopback_http); !ok) {
    return std::unexpected(ok.error());
  }
  // A line break in either text would start a header line of its own.
  if (!util::fits_header(request.accept) || !util::fits_header(request.user_agent)) {
    return std::unexpected("the request headers hold control characters");
  }

  const util::Handle<CURL, curl_easy_cleanup> handle(curl_easy_init());
  if (!handle) return std::unexpected("cannot create a transfer");
  CURL* c = handle.get();
  util::Handle<curl_slist, curl_slist_free_all> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers) return std::unexpected("cannot form the request headers");

  // No cap (zero) is the largest one.
  net::Exchange t;
  if (limits.max_body > 0) t.max_body = limits.max_body;
  char error[CURL_ERROR_SIZE] = {};
  net::set_transfer_basics(c, tls, request.user_agent, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // libcurl keeps the pointer and does not copy the list, so headers has to live until the
  // transfer is over.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // libcurl also reads zero as no limit here, so total needs no special case.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // libcurl needs both values for this check; one alone would do nothing.
  if (limits.stall_bytes_per_second > 0 && limits.stall_time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.stall_bytes_per_second));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_time.count()));
  }
  if (limits.max_body > 0) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  }
  net::receive_into(c, t);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Asked before the general rc check, which would report a body cut off at the cap as a plain
  // transfer error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(net::too_large_text(limits.max_body));
  }
  // libcurl has one code for every timeout. With no total limit set and a status already received,
  // neither the total nor the connect limit can be the cause, which leaves the stall.
  if (rc == CURLE_OPERATION_TIMEDOUT && limits.total.count() == 0 && status != 0) {
    return std::unexpected(fmt::format("the transfer stalled (less than {} bytes/s for {} s)",
                                       limits.stall_bytes_per_second, limits.stall_time.count()));
  }
  if (rc != CURLE_OK) {
    return std::unexpected(util::without(net::transfer_error(rc, error), request.url));
  }
  return Fetched{static_cast<std::uint16_t>(status), std::move(t.body)};
}

}  // namespace korvale::app::updater
