/*
 * Binds the device and application layers to PulseAudio, so callers get hosts and inputs without
 * naming the backend.
 */
#include "core/audio/app_layer.hpp"
#include "core/audio/device_layer.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/pulse/host.hpp"

namespace korvale::audio {

HostPtr default_host() { return pulse::make_host(); }

std::shared_ptr<const Inputs> default_inputs() {
  return std::make_shared<const Inputs>(default_host(), make_app_layer(pulse::make_app_host()));
}

}  // namespace korvale::audio
