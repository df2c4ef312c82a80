#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/error.hpp"
#include "core/audio/sample_format.hpp"

namespace korvale::audio {

// The audio device layer: hosts, their capture and output devices, and input streams that
// deliver typed sample buffers to callbacks. The engine sees only these interfaces; the Linux
// layer sits on PulseAudio (core/audio/pulse), tests use a scripted fake. The types here need no
// code of the audio module, so a layer implements them without linking it.

// The layer fails with an Error; a refusal of the sound system has the kind access_denied and
// its text is passed on as it is, never prefixed.

struct StreamFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::f32;
};

// One buffer of captured samples as the layer delivers it; valid only during the callback.
struct SampleBuffer {
  SampleFormat format = SampleFormat::f32;
  const void* data = nullptr;
  std::size_t samples = 0;
};

// What went wrong with a running stream.
enum class StreamErrorKind {
  rerouted,          // the device changed and the stream followed it by itself
  realtime_refused,  // real-time scheduling was refused for the capture thread
  xrun,              // a buffer underrun or overrun
  device_not_available,
  access_denied,  // the sound system stopped letting us record
  backend,        // any other failure of the layer
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::backend;
  std::string text;
};

// Both callbacks run on the layer's capture thread, one per stream.
using DataCallback = std::function<void(const SampleBuffer&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A built input stream; destroying it stops the capture and ends its callbacks.
class InputStream {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeliveryPeriod{10};

  virtual ~InputStream() = default;
  virtual std::expected<void, Error> start() = 0;
  // About how often the data callback brings audio.
  virtual std::chrono::nanoseconds delivery_period() const { return kDefaultDeliveryPeriod; }
};

// One device of a host. Objects are snapshots: a device that has gone away fails on use.
class Device {
 public:
  virtual ~Device() = default;

  // The device's human-readable name from its description; fails when it cannot be read.
  virtual std::expected<std::string, Error> description_name() const = 0;
  // What the layer shows for the device when no description is available.
  virtual std::string display_text() const = 0;
  // A stable endpoint id, when the layer has one.
  virtual std::optional<std::string> id() const = 0;
  virtual bool supports_input() const = 0;
  virtual bool supports_output() const = 0;
  virtual std::expected<StreamFormat, Error> default_input_config() const = 0;
  virtual std::expected<StreamFormat, Error> default_output_config() const = 0;

  // Builds a stream recording the device: its capture for an input device, its mix for an
  // output device. The buffer size is the layer's default. Not started yet.
  virtual std::expected<std::unique_ptr<InputStream>, Error> build_input_stream(
      const StreamFormat& format, DataCallback on_data, ErrorCallback on_error,
      std::chrono::milliseconds timeout) const = 0;
};

using DevicePtr = std::shared_ptr<const Device>;

// A sound system. Every call asks the system afresh; any thread may call, several at once.
class Host {
 public:
  virtual ~Host() = default;

  // The host's identifier as shown in log fields (e.g. "PulseAudio").
  virtual std::string id() const = 0;
  // Every device, capture and output, in the layer's order.
  virtual std::expected<std::vector<DevicePtr>, Error> devices() const = 0;
  // The system's default devices: none when it has none; fails when it cannot be asked.
  virtual std::expected<std::optional<DevicePtr>, Error> default_input_device() const = 0;
  virtual std::expected<std::optional<DevicePtr>, Error> default_output_device() const = 0;
};

using HostPtr = std::shared_ptr<const Host>;

// The system's host: PulseAudio (also served by PipeWire through pipewire-pulse).
HostPtr default_host();

}  // namespace korvale::audio
