#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "core/audio/device_layer.hpp"
#include "core/audio/open_input.hpp"

namespace korvale::audio {

// Capture of what an output device plays ("loopback:<output name>"). On PulseAudio this records
// the sink's monitor source.

inline constexpr std::string_view kLoopbackPrefix = "loopback:";

// "loopback:" followed by the output device's name.
std::string loopback_name(std::string_view output_name);

// The first output device whose name, or else whose endpoint id, equals name.
std::expected<DevicePtr, Error> find_output(const Host& host, std::string_view name);

// Opens the loopback of the named output (name already trimmed) with a watcher that fails the
// input when the output disappears while it is silent. Processing thread.
std::expected<OpenInput, Error> open_loopback(const HostPtr& host, const std::string& name);

}  // namespace korvale::audio
