#include "app/telemetry/sender.hpp"

#include "core/net/http_transport.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::app::telemetry {
namespace {

constexpr std::size_t kMaxReply = 64 * 1024;

}  // namespace

std::expected<std::shared_ptr<const Sender>, std::string> Sender::create(Dsn dsn) {
  auto tls = net::TlsContext::create(std::nullopt);
  if (!tls) return std::unexpected(tls.error());
  const net::HttpTimeouts timeouts{
      .connect = kSendLimit, .request = kSendLimit, .idle = std::chrono::milliseconds(50'000)};
  const net::HttpPolicy policy{.follow_redirects = false, .max_body = kMaxReply};
  auto http =
      net::HttpTransport::create("korvale-broadcaster-crash", tls->http_config(), timeouts, policy);
  if (!http) return std::unexpected(http.error());
  return std::shared_ptr<const Sender>(new Sender(std::move(dsn), std::move(*http)));
}

Sender::Outcome Sender::send(const std::string& envelope) const {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::post;
  request.url = dsn_.envelope_url;
  request.json_body = envelope;
  const auto reply = http_->send(request);
  if (!reply) return Outcome::no_reply;
  return reply->status >= 200 && reply->status < 300 ? Outcome::delivered : Outcome::refused;
}

}  // namespace korvale::app::telemetry
