#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/input_device.hpp"

namespace korvale::engine {
class Core;
}  // namespace korvale::engine

namespace korvale::engine::flows {

// The selectable inputs (a cheap cached list; the input devices task keeps their names
// current), the input pinned for one run and the loudness leveller's settings.
std::vector<api::InputDeviceInfo> list_input_devices(Core& core, bool refresh);
void pin_input_device(Core& core, std::optional<std::string> device);
std::expected<void, api::CoreError> set_loudness(Core& core, bool enabled, float target_lufs);

}  // namespace korvale::engine::flows
