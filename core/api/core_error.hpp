#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"

namespace korvale::api {

// The error value of the engine: one of 23 codes, six of which carry a detail text.
// A plain value; copied or moved between any threads.
class CoreError {
 public:
  enum class Code : std::uint8_t {
    NotLoggedIn,
    InvalidCredentials,
    NotRadioAdmin,
    RadioRequired,
    TransitionInProgress,
    BroadcasterNotEnabled,
    SourcePasswordUnavailable,
    DeviceRevoked,
    UpdateRequired,
    NoConfig,
    NoStreams,
    AlreadyOnAir,
    OnAir,
    Maintenance,
    NoProfiles,
    ChannelNotFound,
    ChannelChangeOnAir,
    // The codes from here on carry a detail.
    InvalidInput,
    BackendUnreachable,
    Backend,
    Audio,
    Storage,
    Other,
  };
  static constexpr std::size_t kCodeCount = 23;

  static constexpr bool carries_detail(Code code) { return code >= Code::InvalidInput; }

  // "other" with an empty detail; readers fill it in.
  CoreError() : CoreError(Code::Other) {}
  // A text-carrying code without a detail gets the empty one; a plain code drops the detail.
  explicit CoreError(Code code, std::string detail = {});

  Code code() const { return code_; }
  // Set exactly for the text-carrying codes (possibly empty).
  const std::optional<std::string>& detail() const { return detail_; }

  bool operator==(const CoreError&) const = default;

  // {"code":…} with "detail" only for the text-carrying codes; also read from [code, detail].
  void json_write(json::Writer& w) const;
  static json::Status json_read(const json::Value& v, CoreError& out);

 private:
  Code code_;
  std::optional<std::string> detail_;
};

// The JSON strings of the codes, in declaration order ("not_logged_in", ...).
constexpr std::array<std::string_view, CoreError::kCodeCount> json_names(CoreError::Code) {
  return {"not_logged_in",
          "invalid_credentials",
          "not_radio_admin",
          "radio_required",
          "transition_in_progress",
          "broadcaster_not_enabled",
          "source_password_unavailable",
          "device_revoked",
          "update_required",
          "no_config",
          "no_streams",
          "already_on_air",
          "on_air",
          "maintenance",
          "no_profiles",
          "channel_not_found",
          "channel_change_on_air",
          "invalid_input",
          "backend_unreachable",
          "backend",
          "audio",
          "storage",
          "other"};
}

std::string_view json_name(CoreError::Code code);

// The fixed display text, or the code's template filled with the detail.
std::string to_string(const CoreError& error);

// Diagnostic form: `NotLoggedIn`, `Storage("disk \"full\"")`.
std::string debug_string(const CoreError& error);

}  // namespace korvale::api
