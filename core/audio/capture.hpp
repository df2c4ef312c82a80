#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/device_layer.hpp"
#include "core/audio/input_health.hpp"
#include "core/audio/open_input.hpp"
#include "core/audio/sample_ring.hpp"

namespace korvale::audio {

inline constexpr std::chrono::milliseconds kStreamBuildTimeout{5000};

// Opens a capture stream on a device (loopback: true when the device is an output whose mix is
// recorded) and returns it running. Processing thread; does not log.
std::expected<OpenInput, Error> open_stream(const Device& device, const std::string& name,
                                            const StreamFormat& format, bool loopback);

// Two seconds of audio, never less than 8192 samples.
std::size_t stream_ring_capacity(std::uint32_t rate, std::uint16_t channels);

// The callbacks of a capture stream. The data callback converts straight into the ring's free
// space and writes whole frames only: a partial frame would swap the channels for good. What
// does not fit is dropped (the newest audio, never what the ring holds) and counted as an
// overrun. It touches the health on every buffer of its own format, also when nothing fits, and
// never allocates or locks. The error callback fails the health, except for re-routing,
// real-time refusal and xruns (counted as overruns).
struct CaptureCallbacks {
  DataCallback on_data;
  ErrorCallback on_error;
};
CaptureCallbacks capture_callbacks(SampleFormat format, std::uint16_t channels,
                                   RingProducer producer, std::shared_ptr<InputHealth> health);

// The name a device is known by: its description's name, else its display text.
std::string device_name(const Device& device);
// The device's stable endpoint id, when the layer has one.
std::optional<std::string> device_id(const Device& device);

// Whether an id names the device: its name or, else, its endpoint id equals the id exactly.
bool names_device(const Device& device, std::string_view id);

// The layer's error with "<context>: " before its text, except for a refusal of the sound
// system, whose own sentence is shown as it is. The kind stays.
Error layer_error(const std::string& context, const Error& error);

}  // namespace korvale::audio
