#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"

namespace korvale::api {

enum class InputDeviceKind { Input, Loopback, Application };

constexpr auto json_names(InputDeviceKind) {
  return std::array<std::string_view, 3>{"input", "loopback", "application"};
}

// One input the user can choose; `name` is also the id by which it is chosen. Written only.
struct InputDeviceInfo {
  std::string name{};
  bool is_default = false;
  std::optional<std::uint32_t> sample_rate{};  // Hz, when the list was made with formats
  std::optional<std::uint16_t> channels{};
  InputDeviceKind kind = InputDeviceKind::Input;

  bool operator==(const InputDeviceInfo&) const = default;

  static constexpr std::string_view kJsonName = "InputDeviceInfo";
  static auto json_fields() {
    return std::tuple{json::field("name", &InputDeviceInfo::name),
                      json::field("isDefault", &InputDeviceInfo::is_default),
                      json::field("sampleRate", &InputDeviceInfo::sample_rate),
                      json::field("channels", &InputDeviceInfo::channels),
                      json::field("kind", &InputDeviceInfo::kind)};
  }
};

inline constexpr std::string_view kToneInputName = "korvale:tone";

// The development test tone's entry.
InputDeviceInfo tone_input();

// The selectable inputs in their fixed order: capture devices, then output loopbacks, then
// applications, each in the system's order; a name that occurred before is dropped (the first
// stays). The tone comes last, and only with development inputs on.
std::vector<InputDeviceInfo> make_input_list(std::vector<InputDeviceInfo> capture,
                                             std::vector<InputDeviceInfo> loopback,
                                             std::vector<InputDeviceInfo> applications,
                                             bool dev_inputs);

}  // namespace korvale::api
