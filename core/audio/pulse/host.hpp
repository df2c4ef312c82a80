#pragma once
#include <optional>
#include <string>

#include "core/audio/app_host.hpp"
#include "core/audio/device_layer.hpp"

namespace korvale::audio::pulse {

// The PulseAudio layer (also PipeWire through pipewire-pulse). server: a server string such as
// "unix:/path"; none lets libpulse choose (PULSE_SERVER, the user's daemon). A daemon is never
// spawned.

// The host. Capture devices are the sources that are not monitors; an output device is a sink,
// and recording it records its monitor source. Streams record float32 (the server converts) and
// never move to another device: an unplugged device fails its stream.
HostPtr make_host(std::optional<std::string> server = std::nullopt);

// The application side: sessions are sink inputs, recorded with a monitor stream each.
AppHostPtr make_app_host(std::optional<std::string> server = std::nullopt);

}  // namespace korvale::audio::pulse
