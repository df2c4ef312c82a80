/*
 * Maps input states and input error codes to the fixed texts used in log lines and in the status.
 */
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
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case InputState::None:
      break;
  }
  return "None";
}

std::string_view code_name(InputErrorCode code) {
  switch (code) {
    case InputErrorCode::app_not_running:
      return "app_not_running";
    case InputErrorCode::capture_permission_denied:
      return "capture_permission_denied";
    case InputErrorCode::device_unavailable:
      break;
  }
  return "device_unavailable";
}

}  // namespace korvale::api
