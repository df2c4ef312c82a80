#pragma once

namespace korvale::app {

// Routes the warnings and errors of GLib, GIO, GTK and WebKit into the program's log (their
// chatter below warning level is dropped) and hands every message to report_display_message,
// which catches GDK's report of a lost Wayland display. Once, on the main thread, before the
// first window.
void route_glib_log();

}  // namespace korvale::app
