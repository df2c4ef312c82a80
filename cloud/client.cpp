/*
 * Talks to the dashboard's link service: starts a device link, polls for its outcome, sends
 * heartbeats and ends the link. create() checks the address and sets up TLS and the transport
 * before a client exists. Requests then go out as POSTs through the ServiceClient base and come
 * back as a decoded record or an ApiError. The two link calls carry no token, while heartbeat()
 * and unlink() take one from the caller.
 */
#include "cloud/client.hpp"

#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"
#include "core/net/tls_context.hpp"
#include "core/util/text.hpp"

namespace korvale::cloud {
namespace {

// Texts of the service reach the window and log lines as one clean line.
constexpr std::size_t kMaxServiceText = 512;

// Absent text stays absent, so a missing code or detail is not turned into an empty one.
std::optional<std::string> clean(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return util::sanitize_line(*text, kMaxServiceText);
}

// The dashboard's refusal body: its code and detail, each one clean line.
backend::ErrorBody read_refusal(std::string_view text) {
  // A body that does not parse as an ErrorBody counts as an empty one, so the refusal is still
  // reported, just without code or detail.
  const auto body = json::from_text<ErrorBody>(text).value_or(ErrorBody{});
  return {clean(body.code), clean(body.detail)};
}

// The reader's messages name the fault and where it is; a secret field is named by its type
// only. The address asked is never part of them.
constexpr backend::ServiceDialect kDialect{.read_refusal = read_refusal,
                                           .retry_after = true,
                                           .scrub_address = true,
                                           .max_text_chars = kMaxServiceText};

}  // namespace

CloudClient::CloudClient(std::string base, std::shared_ptr<const net::HttpTransport> http)
    : ServiceClient(std::move(base), std::move(http), kDialect) {}

std::expected<CloudClient, std::string> CloudClient::create(
    std::string_view backend_url, std::string user_agent,
    const std::optional<std::filesystem::path>& extra_ca) {
  // The check below and the final base both use this trimmed text, so the address that was checked
  // is the one the client calls.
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

std::expected<LinkStart, ApiError> CloudClient::link_start(const std::string& device_name,
                                                           const std::string& os,
                                                           const std::string& app_version) const {
  auto reply = exec(post("link/start/", std::nullopt,
                         json::to_text(LinkStartRequest{device_name, os, app_version})));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return decode<LinkStart>(*reply);
}

// Uses send() and sorts the statuses itself, because 202, 403 and 410 are answers about the link
// and not failures: they become pending, denied and expired. A 200 must also decode as Linked, or
// the poll fails; other statuses are returned as errors.
std::expected<PollOutcome, ApiError> CloudClient::link_poll(const std::string& device_code) const {
  const auto request =
      post("link/poll/", std::nullopt, json::to_text(LinkPollRequest{device_code}));
  auto reply = send(request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status == 200) {
    auto linked = decode<Linked>(*reply);
    if (!linked) return std::unexpected(std::move(linked.error()));
    return PollOutcome(std::move(*linked));
  }
  if (reply->status == 202) return PollOutcome(PollPending{});
  auto refused = status_error(*reply);
  const auto status = refused.http_refusal()->status;
  if (status == 403) return PollOutcome(PollDenied{});
  if (status == 410) return PollOutcome(PollExpired{});
  return std::unexpected(std::move(refused));
}

std::expected<HeartbeatReply, ApiError> CloudClient::heartbeat(const std::string& token,
                                                               const json::Value& body) const {
  auto reply = exec(post("heartbeat/", token, json::to_text(body)));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return decode<HeartbeatReply>(*reply);
}

// A 401 counts as success: the service no longer accepts the token, so there is no link left to
// end. Other failures, including those with no HTTP reply, go back to the caller.
std::expected<void, ApiError> CloudClient::unlink(const std::string& token) const {
  auto reply = exec(post("unlink/", token, std::nullopt));
  // Null when the request succeeded or failed without an HTTP refusal. It is read before the error
  // is moved out below.
  const auto* refusal = reply ? nullptr : reply.error().http_refusal();
  if (!reply && !(refusal && refusal->status == 401)) {
    return std::unexpected(std::move(reply.error()));
  }
  return {};
}

}  // namespace korvale::cloud
