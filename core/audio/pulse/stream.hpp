#pragma once
#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/audio/device_layer.hpp"

namespace korvale::audio::pulse {

// What a record stream connects to.
struct RecordTarget {
  std::optional<std::string> server;
  std::string source;  // a source name; for an output, its monitor source
  pa_sample_spec spec{};
  std::optional<pa_channel_map> map;
};

// A record stream on its own connection and threaded main loop (thread "pulse-capture"),
// connected corked with PA_STREAM_DONT_MOVE; start() uncorks it.
std::expected<std::unique_ptr<InputStream>, Error> build_record_stream(
    const RecordTarget& target, DataCallback on_data, ErrorCallback on_error,
    std::chrono::milliseconds timeout);

}  // namespace korvale::audio::pulse
