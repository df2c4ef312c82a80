#include "app/http/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "core/net/curl_transfer.hpp"
#include "core/net/http_get.hpp"
#include "core/net/url_parts.hpp"
#include "core/util/handle.hpp"
#include "core/util/text.hpp"

namespace korvale::app::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

enum class Method { get, post };

struct Step {
  Method method;
  std::string url;
  std::string_view body;
  std::string_view content_type;
};

std::expected<net::Received, std::string> perform(const Step& step, const Settings& settings,
                                                  const Limits& limits, milliseconds remaining) {
  const util::Handle<CURL, curl_easy_cleanup> handle(curl_easy_init());
  if (!handle) return std::unexpected("cannot create a transfer");
  CURL* c = handle.get();
  net::HeaderList headers;
  auto add = [&headers](const std::string& line) { return headers.add(line); };
  bool ok = add("Expect:");
  if (step.method == Method::post) {
    if (!util::fits_header(step.content_type)) {
      return std::unexpected("content type holds characters not allowed in a header");
    }
    ok = ok && add(step.content_type.empty() ? std::string("Content-Type:")
                                             : "Content-Type: " + std::string(step.content_type));
  }
  if (!ok) return std::unexpected("cannot form the request headers");

  net::Exchange ex;
  ex.max_body = limits.max_body;
  ex.send_once = step.method == Method::post;
  char error[CURL_ERROR_SIZE] = {};
  net::set_transfer_basics(c, *settings.tls, settings.user_agent, error);
  curl_easy_setopt(c, CURLOPT_URL, step.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(limits.connect, remaining).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  if (limits.low_speed && limits.low_speed->time.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::min<std::size_t>(limits.low_speed->bytes_per_second,
                                                             std::numeric_limits<long>::max())));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed->time.count()));
  }
  net::receive_into(c, ex);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (step.method == Method::post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, step.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(step.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  return net::received(c, curl_easy_perform(c), ex, error);
}

std::expected<Response, std::string> send(const Settings& settings, Step step,
                                          const Limits& limits) {
  const auto deadline = steady_clock::now() + limits.timeout;
  const std::string asked = step.url;
  auto here = net::url_parts(step.url);
  if (!here) return std::unexpected("not a valid http(s) address");
  if (settings.https_only && here->scheme != "https" && !net::is_loopback_host(here->host)) {
    return std::unexpected("plain http refused: https only (http only for loopback hosts)");
  }
  for (int redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (remaining.count() <= 0) return std::unexpected("request timed out");
    auto got = perform(step, settings, limits, remaining);
    auto clean = [&](std::string text) {
      return util::without(util::without(text, step.url), asked);
    };
    if (!got) return std::unexpected(clean(std::move(got.error())));
    if (!settings.follow_redirects || !net::is_redirect(got->status) || !got->location) {
      if (!got->body) got->body = std::unexpected(clean(std::move(got->body.error())));
      return Response{got->status, std::move(got->body)};
    }
    if (redirects == Client::kMaxRedirects) {
      return std::unexpected(
          fmt::format("too many redirects (more than {})", Client::kMaxRedirects));
    }
    auto next = net::url_parts(*got->location);
    if (!next) return std::unexpected("redirect to an invalid address refused");
    const bool https = next->scheme == "https";
    const bool local_http = next->scheme == "http" && net::is_loopback_host(here->host) &&
                            net::is_loopback_host(next->host);
    if (!https && !local_http) return std::unexpected("redirect to a non-https address refused");
    if (got->status == 303 ||
        ((got->status == 301 || got->status == 302) && step.method == Method::post)) {
      step.method = Method::get;
      step.body = {};
    }
    step.url = std::move(*got->location);
    here = std::move(next);
  }
}

std::expected<std::shared_ptr<const net::TlsConfig>, std::string> default_tls() {
  static const auto made =
      []() -> std::expected<std::shared_ptr<const net::TlsConfig>, std::string> {
    auto context = net::TlsContext::create(std::nullopt);
    if (!context) return std::unexpected(context.error());
    return context->http_config();
  }();
  return made;
}

}  // namespace

std::expected<Client, std::string> Client::create(Settings settings) {
  if (auto init = net::init_http_get(); !init) return std::unexpected(init.error());
  if (!util::fits_header(settings.user_agent)) {
    return std::unexpected("user agent holds control characters");
  }
  if (!settings.tls) {
    auto tls = default_tls();
    if (!tls) return std::unexpected(tls.error());
    settings.tls = *tls;
  }
  return Client(std::make_shared<const Settings>(std::move(settings)));
}

std::expected<Response, std::string> Client::get(std::string_view url) const {
  return get(url, settings_->limits);
}

std::expected<Response, std::string> Client::get(std::string_view url, const Limits& limits) const {
  return send(*settings_, Step{Method::get, std::string(url), {}, {}}, limits);
}

std::expected<Response, std::string> Client::post(std::string_view url, std::string_view body,
                                                  std::string_view content_type) const {
  return post(url, body, content_type, settings_->limits);
}

std::expected<Response, std::string> Client::post(std::string_view url, std::string_view body,
                                                  std::string_view content_type,
                                                  const Limits& limits) const {
  return send(*settings_, Step{Method::post, std::string(url), body, content_type}, limits);
}

}  // namespace korvale::app::http
