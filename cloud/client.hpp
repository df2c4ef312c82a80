#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/wire.hpp"
#include "core/backend/service_client.hpp"
#include "core/json/value.hpp"
#include "core/net/http_transport.hpp"

namespace korvale::cloud {

// The failure of one dashboard-link request: the service's one failure record. Transport:
// nothing was sent or no reply head came (the text never names the address); Http: a reply
// whose status the request does not accept; UnexpectedReply: an accepted reply whose body could
// not be read or is not the expected record.
using backend::ApiError;
using backend::net_err;
using backend::parse_retry_after;

// The HTTP client of the dashboard side of the service ("<backend>/api/v3/broadcaster/cloud/"):
// its own roots (built-in, system, extra CA), time limits (connect 8 s, whole exchange 15 s,
// idle connections closed at 50 s), HTTP/2 offered, no redirect ever followed, reply bodies
// capped at 1 MiB, no retries, no logging. Every failure is one ApiError. Blocking and
// thread-safe; the link calls it through run_blocking.
class CloudClient : public backend::ServiceClient {
 public:
  static constexpr std::string_view kApiPath = "/api/v3/broadcaster/cloud/";
  static constexpr std::size_t kMaxBody = std::size_t{1} << 20;
  static constexpr net::HttpTimeouts kTimeouts{std::chrono::seconds(8), std::chrono::seconds(15),
                                               std::chrono::seconds(50)};

  // Errors: "extra CA {path}: {error}", "extra CA {path}: no certificate found", "http client:
  // {error}" (also for a backend that is not https on a host other than loopback).
  static std::expected<CloudClient, std::string> create(
      std::string_view backend_url, std::string user_agent,
      const std::optional<std::filesystem::path>& extra_ca);

  const std::string& base() const { return base_address(); }

  std::expected<LinkStart, ApiError> link_start(const std::string& device_name,
                                                const std::string& os,
                                                const std::string& app_version) const;
  std::expected<PollOutcome, ApiError> link_poll(const std::string& device_code) const;
  std::expected<HeartbeatReply, ApiError> heartbeat(const std::string& token,
                                                    const json::Value& body) const;
  // A 2xx or a 401 (the service no longer knows the token) is done.
  std::expected<void, ApiError> unlink(const std::string& token) const;

  // exec(): the reply when its status is 2xx; a refusal is an Http error with the status, the
  // Retry-After, and the code and detail of its body when that is an ErrorBody.

 private:
  CloudClient(std::string base, std::shared_ptr<const net::HttpTransport> http);
};

}  // namespace korvale::cloud
