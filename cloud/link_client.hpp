/*
 * Puts the dashboard-link requests behind an abstract class, so the runner can work with a
 * scripted client in tests and with HTTP otherwise. Results and errors both come back as values in
 * std::expected. The token or device code is passed in with each call, so the interface itself
 * holds no link state.
 */
#pragma once
#include <expected>
#include <memory>
#include <string>

#include "cloud/client.hpp"
#include "cloud/wire.hpp"
#include "core/json/value.hpp"

namespace korvale::cloud {

// The four dashboard-link requests as the runner makes them. Blocking; the runner calls them
// through run_blocking, one at a time.
class LinkClient {
 public:
  // Virtual so that an implementation can be destroyed through a pointer to the interface.
  virtual ~LinkClient() = default;
  virtual std::expected<LinkStart, ApiError> link_start(const std::string& device_name,
                                                        const std::string& os,
                                                        const std::string& app_version) = 0;
  virtual std::expected<PollOutcome, ApiError> link_poll(const std::string& device_code) = 0;
  // The runner passes a pointer to this member to run_blocking; being virtual, it still reaches
  // the implementation behind the object.
  virtual std::expected<HeartbeatReply, ApiError> heartbeat(const std::string& token,
                                                            const json::Value& body) = 0;
  // A 2xx or a 401 is done.
  virtual std::expected<void, ApiError> unlink(const std::string& token) = 0;
};

// The service's HTTP client behind the interface.
class HttpLinkClient final : public LinkClient {
 public:
  // Takes the client by value and moves it in, so the adapter owns its own.
  explicit HttpLinkClient(CloudClient client) : client_(std::move(client)) {}

  std::expected<LinkStart, ApiError> link_start(const std::string& device_name,
                                                const std::string& os,
                                                const std::string& app_version) override {
    return client_.link_start(device_name, os, app_version);
  }
  std::expected<PollOutcome, ApiError> link_poll(const std::string& device_code) override {
    return client_.link_poll(device_code);
  }
  std::expected<HeartbeatReply, ApiError> heartbeat(const std::string& token,
                                                    const json::Value& body) override {
    // Forwards as it is, with no retry or logging here; backoff and the handling of a 401 are the
    // runner's.
    return client_.heartbeat(token, body);
  }
  std::expected<void, ApiError> unlink(const std::string& token) override {
    return client_.unlink(token);
  }

 private:
  CloudClient client_;
};

}  // namespace korvale::cloud
