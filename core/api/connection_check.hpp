#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

struct ServerProfile;

// The reply of a connection test of a server profile; written only (the window's result).
struct ConnectionTest {
  bool ok = false;
  std::optional<std::string> error_code{};  // absent when ok
  std::optional<std::string> detail{};
  std::optional<std::string> server{};  // how the server identified itself
  std::uint64_t elapsed_ms = 0;

  bool operator==(const ConnectionTest&) const = default;

  static constexpr std::string_view kJsonName = "ConnectionTest";
  static auto json_fields() {
    return std::tuple{json::field("ok", &ConnectionTest::ok),
                      json::field("errorCode", &ConnectionTest::error_code),
                      json::field("detail", &ConnectionTest::detail),
                      json::field("server", &ConnectionTest::server),
                      json::field("elapsedMs", &ConnectionTest::elapsed_ms)};
  }
};

// The refusals made before any check of the engine and before connecting: a format that is set
// but cannot be sent, and an Icecast mount that does not start with "/" (checked before the
// engine's normalisation would add one). Nothing when the profile may be tested.
std::optional<ConnectionTest> refuse_before_connecting(const ServerProfile& profile);

// The reply for the saved profile whose sender is connected right now; no connection is made.
ConnectionTest connected_on_air(std::uint64_t elapsed_ms);

}  // namespace korvale::api
