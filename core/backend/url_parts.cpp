/*
 * Splits a URL into lower-cased scheme, host and port with libcurl's URL parser, giving nothing
 * when it does not parse or one of the three cannot be had.
 */
#include "core/backend/url_parts.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace korvale::backend {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK) return std::nullopt;
  // Copied first, because the buffer belongs to libcurl and ends with curl_free.
  std::string out(text);
  curl_free(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = part(handle.get(), CURLUPART_SCHEME, 0);
  auto host = part(handle.get(), CURLUPART_HOST, 0);
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlParts{*scheme, *host, *port};
}

}  // namespace korvale::backend
