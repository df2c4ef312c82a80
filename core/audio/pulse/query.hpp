#pragma once
#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/device_layer.hpp"

namespace korvale::audio::pulse {

// What the layer keeps of one source or sink.
struct Endpoint {
  enum class Kind { source, sink };
  Kind kind = Kind::source;
  std::string name;  // the server's name for it: stable, used as the endpoint id
  std::string description;
  std::string monitor_source;  // sinks: the source that carries their mix
  bool is_monitor = false;     // sources: the monitor of a sink
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// One look at the server: its defaults and its sources and sinks in the server's order.
struct Snapshot {
  std::string default_source;
  std::string default_sink;
  std::vector<Endpoint> sources;
  std::vector<Endpoint> sinks;
};

inline constexpr std::chrono::seconds kQueryTimeout{5};

// Connects, reads the snapshot and disconnects, on the calling thread.
std::expected<Snapshot, Error> query(const std::optional<std::string>& server,
                                     std::chrono::milliseconds timeout);

}  // namespace korvale::audio::pulse
