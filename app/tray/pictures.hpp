#pragma once
#include <span>

namespace korvale::app {

// The tray's two PNG pictures (64 x 64, RGBA, 16 bits): standby first, then on air.
std::span<const std::span<const unsigned char>> tray_pictures();

namespace tray {

inline std::span<const unsigned char> standby_picture() { return tray_pictures()[0]; }
inline std::span<const unsigned char> on_air_picture() { return tray_pictures()[1]; }

}  // namespace tray
}  // namespace korvale::app
