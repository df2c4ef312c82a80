#include "app/window/display_loss.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Last: Xlib defines macros (Bool, None, Status) that other headers would trip over.
#include <X11/Xlib.h>

namespace korvale::app {
namespace {

DisplayLost lost_ = nullptr;

int on_io_error(Display* display) {
  const int error = errno;
  const std::string reason =
      error == EPIPE || error == 0 ? "the server closed the connection" : std::strerror(error);
  lost_(fmt::format("{}: {}", display ? DisplayString(display) : "?", reason));
  // Xlib would exit() on return, running static destructors under live threads.
  ::_exit(1);
}

}  // namespace

void watch_display_loss(DisplayLost lost) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  lost_ = lost;
  XSetIOErrorHandler(on_io_error);
}

}  // namespace korvale::app
