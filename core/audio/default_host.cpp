#include "core/audio/device_layer.hpp"
#include "core/audio/pulse/host.hpp"

namespace korvale::audio {

HostPtr default_host() { return pulse::make_host(); }

}  // namespace korvale::audio
