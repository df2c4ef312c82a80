/*
 * Carries out blocking HTTP calls for the program's services on top of net::HttpTransport. The
 * factory settles the TLS configuration, builds the transport and puts both behind shared pointers
 * to const, so copies of a client use the same settings and transport. The public calls fill in a
 * net::HttpRequest and pass it to send(), which checks the address, applies the call's limits and
 * turns the transport's reply into a Response.
 */
#include "app/http/client.hpp"

#include <utility>

#include "core/net/url_parts.hpp"

namespace korvale::app::http {
namespace {

// The static is initialised once, on the first call and thread-safely, and it keeps a failure as
// well: if the roots cannot be loaded then, later calls in the process get that same error without
// a new attempt.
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
  if (!settings.tls) {
    auto tls = default_tls();
    if (!tls) return std::unexpected(tls.error());
    settings.tls = *tls;
  }
  const net::HttpTimeouts timeouts{.connect = settings.limits.connect,
                                   .request = settings.limits.timeout};
  const net::HttpPolicy policy{.follow_redirects = settings.follow_redirects,
                               .max_body = settings.limits.max_body};
  // Reads the settings before the return statement moves them into shared storage; the two steps
  // cannot change places.
  auto transport = net::HttpTransport::create(settings.user_agent, settings.tls, timeouts, policy);
  if (!transport) return std::unexpected(transport.error());
  return Client(std::make_shared<const Settings>(std::move(settings)), std::move(*transport));
}

std::expected<Response, std::string> Client::send(net::HttpRequest request,
                                                  const Limits& limits) const {
  const auto asked = net::url_parts(request.url);
  if (!asked) return std::unexpected("not a valid http(s) address");
  if (settings_->https_only && asked->scheme != "https" && !net::is_loopback_host(asked->host)) {
    return std::unexpected("plain http refused: https only (http only for loopback hosts)");
  }
  request.connect_timeout = limits.connect;
  request.timeout = limits.timeout;
  request.max_body = limits.max_body;
  if (limits.low_speed) {
    request.low_speed =
        net::HttpLowSpeed{limits.low_speed->bytes_per_second, limits.low_speed->time};
  }
  auto reply = transport_->send(request);
  // An error here means no usable reply. A body that failed after the head arrived travels inside
  // the Response instead, so the caller still gets the status.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return Response{reply->status, std::move(reply->body)};
}

std::expected<Response, std::string> Client::get(std::string_view url) const {
  return get(url, settings_->limits);
}

std::expected<Response, std::string> Client::get(std::string_view url, const Limits& limits) const {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::get;
  request.url = std::string(url);
  return send(std::move(request), limits);
}

std::expected<Response, std::string> Client::post(std::string_view url, std::string_view body,
                                                  std::string_view content_type) const {
  return post(url, body, content_type, settings_->limits);
}

std::expected<Response, std::string> Client::post(std::string_view url, std::string_view body,
                                                  std::string_view content_type,
                                                  const Limits& limits) const {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::post;
  request.url = std::string(url);
  request.json_body = std::string(body);
  request.content_type = std::string(content_type);
  return send(std::move(request), limits);
}

}  // namespace korvale::app::http
