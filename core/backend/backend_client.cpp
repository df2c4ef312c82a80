/*
 * Builds one HTTP request per service endpoint and turns the reply into a typed value or an
 * ApiError. Requests start from post(), which adds the device token; login alone goes without one.
 * Which inherited function sends the request decides what counts as success: call() needs a body
 * it can decode, exec() lets the caller do without one, and send() hands over the status for
 * config() to judge.
 */
#include "core/backend/backend_client.hpp"

#include "core/backend/error_body.hpp"
#include "core/backend/service_url.hpp"
#include "core/backend/wire_record.hpp"
#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::backend {

namespace {

// Reading errors may quote the service's texts; they reach log lines as one clean line.
constexpr std::size_t kMaxReadErrorChars = 256;

// go_on_air parses its body itself and passes kReplyMaxDepth again, so a new depth limit has to
// reach both places.
constexpr ServiceDialect kDialect{.read_refusal = read_error_body,
                                  .reply_depth = kReplyMaxDepth,
                                  .max_text_chars = kMaxReadErrorChars};

// Works on code points, not bytes: U+0085 is a control character but arrives as the two bytes C2
// 85.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto d = util::decode_utf8_at(text, i);
    if (util::is_control(d.code_point)) return true;
    i += d.length;
  }
  return false;
}

}  // namespace

BackendClient::BackendClient(std::string base, std::shared_ptr<const net::HttpTransport> http)
    : ServiceClient(std::move(base), std::move(http), kDialect) {}

std::expected<BackendClient, std::string> BackendClient::create(std::string_view backend_url,
                                                                std::string user_agent,
                                                                const net::TlsContext& tls,
                                                                net::HttpTimeouts timeouts) {
  auto http = net::HttpTransport::create(std::move(user_agent), tls.http_config(), timeouts);
  if (!http) return std::unexpected("http client: " + http.error());
  return BackendClient(backend::base_address(backend_url), std::move(*http));
}

// Hides the base class's post(), so an endpoint here cannot leave out the token by accident; login
// has to name ServiceClient::post to send none.
net::HttpRequest BackendClient::post(std::string_view path, std::string_view device_token) const {
  return ServiceClient::post(path, std::string(device_token));
}

std::expected<LoginResult, ApiError> BackendClient::login(const LoginRequest& request) const {
  net::HttpRequest req = ServiceClient::post("login/", std::nullopt, json::to_text(request));
  // The body carries the password. With this set before the call, a redirect to another host is
  // refused instead of followed.
  req.body_holds_secret = true;
  auto reply = call<LoginReply>(req);
  if (!reply) {
    // A refused login is always bad credentials, never a revoked device.
    if (auto* http = std::get_if<ApiError::Http>(&reply.error().failure);
        http && http->status == 401) {
      // Replaces whatever code the service sent, so "invalid_token" on a login is not taken for a
      // revoked device. The detail stays as it was.
      http->code = "invalid_credentials";
    }
    return std::unexpected(std::move(reply.error()));
  }
  return login_result(std::move(*reply));
}

std::expected<std::optional<DeviceConfig>, ApiError> BackendClient::config(
    std::string_view device_token, std::optional<std::string_view> cached_version) const {
  net::HttpRequest req = post("config/", device_token);
  // post() is used for its address and token; only the method has to change.
  req.method = net::HttpRequest::Method::get;
  // A version with control characters would break the header; ask for everything instead.
  if (cached_version && !has_control(*cached_version)) {
    req.if_none_match = fmt::format("\"{}\"", *cached_version);
  }
  auto reply = send(req);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // send() reports a 304 as a plain reply, so it must be picked out before the check below, which
  // turns statuses other than 200, even 201 or 204, into errors.
  if (reply->status == 304) return std::nullopt;
  if (reply->status != 200) return std::unexpected(status_error(*reply));
  return decode<DeviceConfig>(*reply);
}

std::expected<HeartbeatReply, ApiError> BackendClient::heartbeat(
    std::string_view device_token, const HeartbeatRequest& request) const {
  net::HttpRequest req = post("heartbeat/", device_token);
  req.json_body = json::to_text(request);
  return call<HeartbeatReply>(req);
}

std::expected<DesiredReply, ApiError> BackendClient::set_desired(
    std::string_view device_token, std::optional<float> gain_db,
    const std::optional<InputChange>& input_device) const {
  net::HttpRequest req = post("desired/", device_token);
  // An absent value leaves its key out, while an InputChange without a name sends
  // "input_device":null, so the two must not be merged.
  req.json_body = desired_request_body(gain_db, input_device);
  return call<DesiredReply>(req);
}

std::expected<GoOnAirReply, ApiError> BackendClient::go_on_air(
    std::string_view device_token) const {
  net::HttpRequest req = post("go-on-air/", device_token);
  req.json_body = "{}";
  auto reply = exec(req);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The status alone makes the call a success. The empty reply grants the air to nobody, so an
  // unreadable body is never taken as ownership.
  if (!reply->body) return GoOnAirReply{};
  return json::from_text<GoOnAirReply>(*reply->body, kReplyMaxDepth).value_or(GoOnAirReply{});
}

std::expected<ChannelReply, ApiError> BackendClient::set_channel(std::string_view device_token,
                                                                 std::string_view slug) const {
  net::HttpRequest req = post("channel/", device_token);
  req.json_body = json::to_text(ChannelRequest{std::string(slug)});
  return call<ChannelReply>(req);
}

std::expected<void, ApiError> BackendClient::logout(std::string_view device_token) const {
  // exec() rather than call(), because a 204 or a body that is not JSON must still count as logged
  // out.
  auto reply = exec(post("logout/", device_token));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return {};
}

}  // namespace korvale::backend
