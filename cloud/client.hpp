#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/api_error.hpp"
#include "cloud/wire.hpp"
#include "core/json/value.hpp"
#include "core/net/http_transport.hpp"

namespace korvale::cloud {

// The HTTP client of the dashboard side of the service ("<backend>/api/v3/broadcaster/cloud/"):
// its own roots (built-in, system, extra CA), time limits (connect 8 s, whole exchange 15 s,
// idle connections closed at 50 s), HTTP/2 offered, no redirect ever followed, reply bodies
// capped at 1 MiB, no retries, no logging. Every failure is one ApiError. Blocking and
// thread-safe; the link calls it through run_blocking.
class CloudClient {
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

  const std::string& base() const { return base_; }
  std::string url(std::string_view path) const { return base_ + std::string(path); }

  std::expected<LinkStart, ApiError> link_start(const std::string& device_name,
                                                const std::string& os,
                                                const std::string& app_version) const;
  std::expected<PollOutcome, ApiError> link_poll(const std::string& device_code) const;
  std::expected<HeartbeatReply, ApiError> heartbeat(const std::string& token,
                                                    const json::Value& body) const;
  // A 2xx or a 401 (the service no longer knows the token) is done.
  std::expected<void, ApiError> unlink(const std::string& token) const;

  // The reply when its status is 2xx; any other status is status_error of it.
  std::expected<net::HttpReply, ApiError> exec(const net::HttpRequest& request) const;

 private:
  CloudClient(std::string base, std::shared_ptr<const net::HttpTransport> http)
      : base_(std::move(base)), http_(std::move(http)) {}

  net::HttpRequest post(std::string_view path, std::optional<std::string> bearer,
                        std::optional<std::string> body) const;

  std::string base_;
  std::shared_ptr<const net::HttpTransport> http_;
};

// The Http error that describes a refused reply: its status, its Retry-After, the code and
// detail of its body when that is an ErrorBody.
ApiError status_error(const net::HttpReply& reply);
// A request to `url` that got no reply head. libcurl's texts name the host and the port it tried
// ("Failed to connect to 127.0.0.1 port 443"); neither stays in the Network text.
ApiError net_err(std::string failure, std::string_view url);

}  // namespace korvale::cloud
