#include "app/window/display_loss.hpp"

#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// Last: Xlib defines macros (Bool, None, Status) that other headers would trip over.
#include <X11/Xlib.h>

namespace korvale::app {
namespace {

constexpr std::string_view kClosed = "the display server closed the connection";

DisplayLost lost_x11_ = nullptr;
// GLib's log writer runs on any thread, also before the watch begins.
std::atomic<DisplayLost> lost_wayland_ = nullptr;
// Taken while GTK may still be asked; written before lost_wayland_.
std::string wayland_name_;

int on_io_error(Display* display) {
  // Xlib comes here once the connection is broken, by whatever broke it. The errno it leaves
  // is the last failed call's (often a non-blocking read's EAGAIN) and says nothing of the loss.
  lost_x11_(fmt::format("{}: {}", display ? DisplayString(display) : "?", kClosed));
  // Xlib would exit() on return, running static destructors under live threads.
  ::_exit(1);
}

// The system's error text in GDK's message (g_strerror's, in the user's language).
std::string reason_for(std::string_view error) {
  for (int closed : {EPIPE, ECONNRESET}) {
    if (error == g_strerror(closed)) return std::string(kClosed);
  }
  if (error == g_strerror(EPROTO)) return "the display server reported a protocol error";
  return fmt::format("the connection to the display server failed ({})", error);
}

}  // namespace

std::optional<std::string> wayland_loss_reason(std::string_view domain, std::string_view message) {
  if (domain != "Gdk") return std::nullopt;
  // GDK's event source: the socket hung up, or a read, flush or dispatch failed with errno.
  if (message == "Lost connection to Wayland compositor.") return std::string(kClosed);
  for (std::string_view prefix :
       {"Error reading events from display: ", "Error flushing display: "}) {
    if (message.starts_with(prefix)) return reason_for(message.substr(prefix.size()));
  }
  // "Error %d (%s) dispatching to Wayland display."
  constexpr std::string_view kError = "Error ";
  constexpr std::string_view kDispatch = ") dispatching to Wayland display.";
  if (!message.starts_with(kError) || !message.ends_with(kDispatch)) return std::nullopt;
  const auto inner =
      message.substr(kError.size(), message.size() - kError.size() - kDispatch.size());
  const auto open = inner.find(" (");
  if (open == std::string_view::npos || open == 0 ||
      inner.substr(0, open).find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return reason_for(inner.substr(open + 2));
}

void report_display_message(std::string_view domain, std::string_view message) {
  const DisplayLost lost = lost_wayland_.load(std::memory_order_acquire);
  if (!lost) return;
  const auto reason = wayland_loss_reason(domain, message);
  if (!reason) return;
  lost(fmt::format("{}: {}", wayland_name_, *reason));
  // GDK would _exit(1) itself on return; so does `lost`.
  ::_exit(1);
}

void watch_display_loss(DisplayLost lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (GDK_IS_X11_DISPLAY(display)) {
    lost_x11_ = lost;
    XSetIOErrorHandler(on_io_error);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    wayland_name_ = gdk_display_get_name(display);
    lost_wayland_.store(lost, std::memory_order_release);
  }
}

}  // namespace korvale::app
