#include "cloud/client.hpp"

#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"
#include "core/net/tls_context.hpp"
#include "core/net/url_parts.hpp"
#include "core/util/text.hpp"

namespace korvale::cloud {
namespace {

// Texts of the service reach the window and log lines as one clean line.
constexpr std::size_t kMaxServiceText = 512;

bool accepted(std::uint16_t status) { return status >= 200 && status <= 299; }

std::optional<std::string> clean(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return util::sanitize_line(*text, kMaxServiceText);
}

// The reader's messages name the fault and where it is; a secret field is named by its type
// only. The address asked is never part of them.
template <class T>
std::expected<T, ApiError> read_reply(const net::HttpReply& reply) {
  if (!reply.body) return std::unexpected(ApiError::unexpected(reply.body.error()));
  auto record = json::from_text<T>(*reply.body);
  if (!record) {
    return std::unexpected(ApiError::unexpected(util::sanitize_line(
        "error decoding response body: " + record.error().message, kMaxServiceText)));
  }
  return std::move(*record);
}

// Every occurrence of `from`, A-Z matching a-z: libcurl names the host as the address spells it.
std::string replace_all_nocase(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  const std::string needle = util::ascii_lower(from);
  std::string lower = util::ascii_lower(text);
  for (auto at = lower.find(needle); at != std::string::npos;
       at = lower.find(needle, at + to.size())) {
    text.replace(at, from.size(), to);
    lower.replace(at, needle.size(), util::ascii_lower(to));
  }
  return text;
}

// Only the port as a token (" port 443", ":443"): the same digits inside "after 4431 ms" stay.
std::string without_port(std::string text, std::string_view port) {
  for (const auto& token : {" port " + std::string(port), ":" + std::string(port)}) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      const auto end = at + token.size();
      if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++at;
        continue;
      }
      text.erase(at, token.size());
    }
  }
  return text;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.starts_with('[') && host.ends_with(']')) {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace

ApiError net_err(std::string failure, std::string_view url) {
  const auto parts = net::url_parts(url);
  if (!parts) return ApiError::network(std::move(failure));
  for (const auto name : {std::string_view(parts->host), unbracketed(parts->host)}) {
    failure = replace_all_nocase(std::move(failure), name, "the service");
  }
  return ApiError::network(without_port(std::move(failure), parts->port));
}

ApiError status_error(const net::HttpReply& reply) {
  ErrorBody body;
  if (reply.body) body = json::from_text<ErrorBody>(*reply.body).value_or(ErrorBody{});
  return ApiError::http(reply.status, clean(std::move(body.code)), clean(std::move(body.detail)),
                        reply.retry_after ? parse_retry_after(*reply.retry_after) : std::nullopt);
}

std::expected<CloudClient, std::string> CloudClient::create(
    std::string_view backend_url, std::string user_agent,
    const std::optional<std::filesystem::path>& extra_ca) {
  const std::string trimmed = engine::trim_backend_url(backend_url);
  // The token travels with every heartbeat: plain http only to a loopback test service.
  if (auto allowed = engine::check_backend_url(trimmed); !allowed) {
    return std::unexpected("http client: " + allowed.error().detail().value_or(""));
  }
  auto tls = net::TlsContext::create(extra_ca);
  if (!tls) return std::unexpected(std::move(tls.error()));
  auto http = net::HttpTransport::create(std::move(user_agent), tls->http_config(), kTimeouts,
                                         net::HttpPolicy{false, kMaxBody});
  if (!http) return std::unexpected("http client: " + http.error());
  return CloudClient(trimmed + std::string(kApiPath), std::move(*http));
}

net::HttpRequest CloudClient::post(std::string_view path, std::optional<std::string> bearer,
                                   std::optional<std::string> body) const {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::post;
  request.url = url(path);
  request.bearer = std::move(bearer);
  request.json_body = std::move(body);
  return request;
}

std::expected<net::HttpReply, ApiError> CloudClient::exec(const net::HttpRequest& request) const {
  auto reply = http_->send(request);
  if (!reply) return std::unexpected(net_err(std::move(reply.error()), request.url));
  if (!accepted(reply->status)) return std::unexpected(status_error(*reply));
  return std::move(*reply);
}

std::expected<LinkStart, ApiError> CloudClient::link_start(const std::string& device_name,
                                                           const std::string& os,
                                                           const std::string& app_version) const {
  auto reply = exec(post("link/start/", std::nullopt,
                         json::to_text(LinkStartRequest{device_name, os, app_version})));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_reply<LinkStart>(*reply);
}

std::expected<PollOutcome, ApiError> CloudClient::link_poll(const std::string& device_code) const {
  const auto request =
      post("link/poll/", std::nullopt, json::to_text(LinkPollRequest{device_code}));
  auto reply = http_->send(request);
  if (!reply) return std::unexpected(net_err(std::move(reply.error()), request.url));
  if (reply->status == 200) {
    auto linked = read_reply<Linked>(*reply);
    if (!linked) return std::unexpected(std::move(linked.error()));
    return PollOutcome(std::move(*linked));
  }
  if (reply->status == 202) return PollOutcome(PollPending{});
  auto refused = status_error(*reply);
  if (refused.status == 403) return PollOutcome(PollDenied{});
  if (refused.status == 410) return PollOutcome(PollExpired{});
  return std::unexpected(std::move(refused));
}

std::expected<HeartbeatReply, ApiError> CloudClient::heartbeat(const std::string& token,
                                                               const json::Value& body) const {
  auto reply = exec(post("heartbeat/", token, json::to_text(body)));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return read_reply<HeartbeatReply>(*reply);
}

std::expected<void, ApiError> CloudClient::unlink(const std::string& token) const {
  auto reply = exec(post("unlink/", token, std::nullopt));
  if (!reply && !(reply.error().kind == ApiError::Kind::Http && reply.error().status == 401)) {
    return std::unexpected(std::move(reply.error()));
  }
  return {};
}

}  // namespace korvale::cloud
