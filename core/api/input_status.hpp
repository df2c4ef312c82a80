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

// Which input the audio engine uses, whether it delivers audio and, when it does not, why.
struct InputStatus {
  std::optional<std::string> device{};  // the id asked for; null for a default not (yet) open
  InputState state = InputState::None;
  std::optional<std::string> error{};       // set exactly when state is lost
  std::optional<std::string> error_code{};  // `input_error_code` of error

  bool operator==(const InputStatus&) const = default;

  static constexpr std::string_view kJsonName = "InputStatus";
  static auto json_fields() {
    return std::tuple{json::field("device", &InputStatus::device),
                      json::field("state", &InputStatus::state, json::Missing::keep_default),
                      json::field("error", &InputStatus::error),
                      json::field("errorCode", &InputStatus::error_code)};
  }
};

// The fixed code that classifies an input error text for the window: "app_not_running",
// "capture_permission_denied" or "device_unavailable"; nothing for no error.
std::optional<std::string> input_error_code(const std::optional<std::string>& error);

}  // namespace korvale::api
