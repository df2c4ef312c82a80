#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend/api_error.hpp"
#include "core/backend/channel.hpp"
#include "core/backend/desired.hpp"
#include "core/backend/device_config.hpp"
#include "core/backend/go_on_air.hpp"
#include "core/backend/heartbeat_reply.hpp"
#include "core/backend/heartbeat_request.hpp"
#include "core/backend/login.hpp"
#include "core/backend/service_client.hpp"
#include "core/net/http_transport.hpp"

namespace korvale::backend {

// The engine's client of the broadcasting service's broadcaster interface: one blocking call
// per endpoint, every failure an ApiError. Keeps no state between calls and never repeats a
// request. Cheap to copy; copies share one connection pool; any thread, concurrently (the
// engine calls it from its blocking pool).
class BackendClient : public ServiceClient {
 public:
  // Trusts the roots of the shared TLS context (its HTTP configuration, ALPN h2 and
  // http/1.1). Errors: "http client: {}" when the HTTP client cannot be built.
  static std::expected<BackendClient, std::string> create(std::string_view backend_url,
                                                          std::string user_agent,
                                                          const net::TlsContext& tls,
                                                          net::HttpTimeouts timeouts = {});

  // base_address(): the backend URL without trailing "/" followed by "/api/v3/broadcaster/".

  // POST "login/" without authorization. A 401 always carries the code "invalid_credentials".
  std::expected<LoginResult, ApiError> login(const LoginRequest& request) const;
  // GET "config/". With a cached version the request asks "if-none-match" with it in quotes,
  // and a 304 gives none: the cached configuration is still current. Only 200 and 304 are
  // accepted. A version holding control characters is not sent (the full configuration is
  // asked for instead).
  std::expected<std::optional<DeviceConfig>, ApiError> config(
      std::string_view device_token, std::optional<std::string_view> cached_version) const;
  // POST "heartbeat/" with the request's compact JSON.
  std::expected<HeartbeatReply, ApiError> heartbeat(std::string_view device_token,
                                                    const HeartbeatRequest& request) const;
  // POST "go-on-air/" with the body {}. An accepted reply that cannot be read counts as the
  // empty reply, never as an error.
  std::expected<GoOnAirReply, ApiError> go_on_air(std::string_view device_token) const;
  // POST "desired/" with only the changes given ("gain_db", "input_device").
  std::expected<DesiredReply, ApiError> set_desired(
      std::string_view device_token, std::optional<float> gain_db,
      const std::optional<InputChange>& input_device) const;
  // POST "channel/" with {"channel": slug}.
  std::expected<ChannelReply, ApiError> set_channel(std::string_view device_token,
                                                    std::string_view slug) const;
  // POST "logout/" without a body; any 2xx is success whatever its body.
  std::expected<void, ApiError> logout(std::string_view device_token) const;

 private:
  BackendClient(std::string base, std::shared_ptr<const net::HttpTransport> http);

  // An authorised POST to the base address followed by the path.
  net::HttpRequest post(std::string_view path, std::string_view device_token) const;
};

}  // namespace korvale::backend
