#include "core/api/input_status.hpp"

namespace korvale::api {

std::string_view log_name(InputState state) {
  switch (state) {
    case InputState::Ok:
      return "Ok";
    case InputState::Lost:
      return "Lost";
    case InputState::Opening:
      return "Opening";
    case InputState::None:
      break;
  }
  return "None";
}

std::optional<std::string> input_error_code(const std::optional<std::string>& error) {
  if (!error) return std::nullopt;
  // The capture layer's texts start with these words; letter case counts.
  if (error->starts_with("application not running")) return "app_not_running";
  if (error->starts_with("system audio recording is not allowed")) {
    return "capture_permission_denied";
  }
  return "device_unavailable";
}

}  // namespace korvale::api
