#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

// The state of one stream sender.
enum class SinkState {
  Connected,
  Connecting,
  AuthFailed,
  MountBusy,
  Unreachable,
  Error,
  Idle,
  Unsupported,
};

constexpr std::string_view json_enum_name(SinkState) { return "SinkState"; }
constexpr auto json_names(SinkState) {
  return std::array<std::string_view, 8>{"connected",   "connecting", "auth_failed", "mount_busy",
                                         "unreachable", "error",      "idle",        "unsupported"};
}
// The name in log lines ("AuthFailed").
std::string_view log_name(SinkState state);

// The status of one stream sender (a stream on a target, or a server profile); a plain value.
struct SinkStatus {
  std::int64_t stream_id = 0;  // standalone: position among the enabled profiles
  std::string stream_name{};
  std::string mount{};
  std::uint32_t bitrate = 0;  // kbit/s
  std::string target{};
  SinkState state = SinkState::Idle;
  std::optional<std::string> error_code{};  // set exactly when `error` is
  std::optional<std::string> error{};
  std::optional<std::string> since{};  // last state change of a running sender, RFC 3339
  std::uint64_t bytes_sent = 0;        // 0 unless read with live figures
  std::uint32_t reconnects = 0;
  std::optional<std::string> profile_id{};  // standalone only
  std::optional<std::string> listen_url{};  // standalone only

  bool operator==(const SinkStatus&) const = default;

  static constexpr std::string_view kJsonName = "SinkStatus";
  static auto json_fields() {
    using S = SinkStatus;
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("streamId", &S::stream_id, kKeep),
                      json::field("streamName", &S::stream_name, kKeep),
                      json::field("mount", &S::mount, kKeep),
                      json::field("bitrate", &S::bitrate, kKeep),
                      json::field("target", &S::target, kKeep),
                      json::field("state", &S::state, kKeep),
                      json::field("errorCode", &S::error_code),
                      json::field("error", &S::error),
                      json::field("since", &S::since),
                      json::field("bytesSent", &S::bytes_sent, kKeep),
                      json::field("reconnects", &S::reconnects, kKeep),
                      json::field("profileId", &S::profile_id),
                      json::field("listenUrl", &S::listen_url)};
  }
};

}  // namespace korvale::api
