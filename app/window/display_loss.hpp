#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace korvale::app {

// What the program does when its display connection is gone: it must end the process itself.
// `what` names the display and the reason. Runs on the thread that found the loss (the main
// thread), inside the windowing system's error path: it may not touch GTK any more.
using DisplayLost = void (*)(const std::string& what);

// From now on a lost display connection runs `lost` instead of GDK's immediate exit. On X11
// Xlib's I/O error handler reports it; on Wayland GDK logs the loss and then ends the process
// itself, so GLib's log writer (route_glib_log) hands the message to report_display_message
// first. Main thread, after gtk_init.
void watch_display_loss(DisplayLost lost);

// The reason, as a person reads it, when `message` of the log domain `domain` is GDK's report
// of a lost Wayland connection; none for any other message. Pure.
std::optional<std::string> wayland_loss_reason(std::string_view domain, std::string_view message);

// From GLib's log writer, for every message it sees: GDK's report of a lost Wayland connection
// runs the watcher's `lost` and ends the process; anything else returns at once.
void report_display_message(std::string_view domain, std::string_view message);

}  // namespace korvale::app
