/*
 * Builds the list of inputs offered for choice. Three lists are merged into one through the same
 * filter by name, and the built-in tone is added behind them on request.
 */
#include "core/api/input_device.hpp"

#include <algorithm>

namespace korvale::api {

InputDeviceInfo tone_input() {
  return InputDeviceInfo{.name = std::string(kToneInputName),
                         .is_default = false,
                         .sample_rate = 48000,
                         .channels = 2,
                         .kind = InputDeviceKind::Input};
}

std::vector<InputDeviceInfo> make_input_list(std::vector<InputDeviceInfo> capture,
                                             std::vector<InputDeviceInfo> loopback,
                                             std::vector<InputDeviceInfo> applications,
                                             bool dev_inputs) {
  std::vector<InputDeviceInfo> list;
  auto add = [&list](std::vector<InputDeviceInfo>& entries) {
    for (auto& entry : entries) {
      // Looks at everything kept so far, including entries from the earlier lists, so a loopback
      // with a capture device's name is dropped too.
      bool seen = std::ranges::any_of(
          list, [&entry](const InputDeviceInfo& kept) { return kept.name == entry.name; });
      // Moves out of this function's own parameters, which were passed by value.
      if (!seen) list.push_back(std::move(entry));
    }
  };
  add(capture);
  add(loopback);
  add(applications);
  // The tone is appended after the de-duplication, so it is there even if a device shares its name.
  if (dev_inputs) list.push_back(tone_input());
  return list;
}

}  // namespace korvale::api
