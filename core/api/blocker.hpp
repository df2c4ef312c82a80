#pragma once
#include <array>
#include <string_view>

#include "core/api/backend_status.hpp"
#include "core/api/core_error.hpp"

namespace korvale::api {

// Why the engine would refuse to go on air now, or why an on-air device sends nothing.
enum class Blocker {
  NotLoggedIn,
  UpdateRequired,
  BackendUnreachable,
  TransitionInProgress,
  DeviceRevoked,
  BroadcasterNotEnabled,
  SourcePasswordUnavailable,
  NoConfig,
  NoStreams,
  AlreadyOnAir,
  Maintenance,
  NoProfiles,
};

constexpr std::array<std::string_view, 12> json_names(Blocker) {
  return {"not_logged_in",
          "update_required",
          "backend_unreachable",
          "transition_in_progress",
          "device_revoked",
          "broadcaster_not_enabled",
          "source_password_unavailable",
          "no_config",
          "no_streams",
          "already_on_air",
          "maintenance",
          "no_profiles"};
}

// The error a refused go-on-air fails with: the code of the same name; "backend_unreachable"
// takes its detail from the backend status's last error when that is the same code.
CoreError refusal_error(Blocker blocker, const BackendStatus& backend);

}  // namespace korvale::api
