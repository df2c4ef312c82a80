#pragma once
#include <optional>
#include <string>

#include "core/audio/device_layer.hpp"

namespace korvale::audio {

// The PulseAudio host (also PipeWire through pipewire-pulse). Capture devices are the sources
// that are not monitors; an output device is a sink, and recording it records its monitor
// source. Streams record float32 (the server converts) and never move to another device: an
// unplugged device fails its stream. server: a server string such as "unix:/path"; none lets
// libpulse choose (PULSE_SERVER, the user's daemon). A daemon is never spawned.
HostPtr make_pulse_host(std::optional<std::string> server = std::nullopt);

}  // namespace korvale::audio
