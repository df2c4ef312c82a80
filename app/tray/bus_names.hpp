#pragma once

namespace korvale::app::tray {

// The names of the tray protocol on the session bus.
inline constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItem = "org.kde.StatusNotifierItem";
inline constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

}  // namespace korvale::app::tray
