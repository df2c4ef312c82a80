#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/audio/app_layer.hpp"

namespace korvale::audio {

// Application capture on the PulseAudio server (also PipeWire through pipewire-pulse):
// list_apps and open_app of app_list.hpp and app_capture.hpp. server: as for the host.
std::shared_ptr<const AppLayer> make_pulse_apps(std::optional<std::string> server = std::nullopt);

}  // namespace korvale::audio
