#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

// The state of the one input that the audio engine uses.
enum class InputState { Ok, Lost, Opening, None };

constexpr std::string_view json_enum_name(InputState) { return "InputState"; }
constexpr auto json_names(InputState) {
  return std::array<std::string_view, 4>{"ok", "lost", "opening", "none"};
}
// The name in log lines ("Lost").
std::string_view log_name(InputState state);

// The fixed codes that classify an input error for the window.
enum class InputErrorCode { device_unavailable, app_not_running, capture_permission_denied };
// The code as the status carries it: "device_unavailable", "app_not_running" or
// "capture_permission_denied".
std::string_view code_name(InputErrorCode code);

// An input error: the text shown and logged, and the code its source chose for it.
struct InputError {
  std::string text;
  InputErrorCode code = InputErrorCode::device_unavailable;
};

// Which input the audio engine uses, whether it delivers audio and, when it does not, why.
struct InputStatus {
  std::optional<std::string> device{};  // the id asked for; null for a default not (yet) open
  InputState state = InputState::None;
  std::optional<std::string> error{};       // set exactly when state is lost
  std::optional<std::string> error_code{};  // `code_name` of the error's code

  bool operator==(const InputStatus&) const = default;

  static constexpr std::string_view kJsonName = "InputStatus";
  static auto json_fields() {
    return std::tuple{json::field("device", &InputStatus::device),
                      json::field("state", &InputStatus::state, json::Missing::keep_default),
                      json::field("error", &InputStatus::error),
                      json::field("errorCode", &InputStatus::error_code)};
  }
};

}  // namespace korvale::api
