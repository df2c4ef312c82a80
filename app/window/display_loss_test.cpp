/*
 * Feeds pairs of log domain and message to wayland_loss_reason and compares the reason, or its
 * absence, with a table. The accepted forms come first, then messages that differ from them in
 * domain, punctuation or shape.
 */
#include "app/window/display_loss.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace korvale::app {
namespace {

// GDK's reports of a lost Wayland connection, as its event source words them (the system's
// error text from g_strerror), against the rest of what GLib's writer sees.
TEST(DisplayLoss, GdksWaylandReportsGiveAReasonAPersonReads) {
  const std::string closed = "the display server closed the connection";
  // Built at run time like the texts the function compares with, so the cases hold in whatever
  // language the system reports errors.
  const std::string broken = g_strerror(EPIPE);
  const std::string reset = g_strerror(ECONNRESET);
  const std::string protocol = g_strerror(EPROTO);
  // An error with no wording of its own: its system text has to come back inside the general
  // sentence.
  const std::string io = g_strerror(EIO);
  // Two refusals fail at different steps. "Error 32 dispatching..." lacks the closing bracket that
  // the expected ending starts with; "Error x (...)" has that ending, but "x" is not a number.
  const struct {
    std::string domain, message;
    std::optional<std::string> reason;
  } cases[] = {
      {"Gdk", "Lost connection to Wayland compositor.", closed},
      {"Gdk", "Error reading events from display: " + broken, closed},
      {"Gdk", "Error reading events from display: " + reset, closed},
      {"Gdk", "Error flushing display: " + broken, closed},
      {"Gdk", fmt::format("Error {} ({}) dispatching to Wayland display.", EPIPE, broken), closed},
      {"Gdk", fmt::format("Error {} ({}) dispatching to Wayland display.", EPROTO, protocol),
       "the display server reported a protocol error"},
      {"Gdk", "Error reading events from display: " + io,
       "the connection to the display server failed (" + io + ")"},
      // Not GDK's, or not one of its loss reports.
      {"Gtk", "Lost connection to Wayland compositor.", std::nullopt},
      {"glib", "Error flushing display: " + broken, std::nullopt},
      {"Gdk", "Lost connection to Wayland compositor", std::nullopt},
      {"Gdk", "Error 32 dispatching to Wayland display.", std::nullopt},
      {"Gdk", "Error x (" + broken + ") dispatching to Wayland display.", std::nullopt},
      {"Gdk",
       "The Wayland compositor does not provide any supported shell interface, not using "
       "Wayland display",
       std::nullopt},
      {"Gdk", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Both sides are optionals, so a missing reason would not pass for an empty one.
    EXPECT_EQ(wayland_loss_reason(c.domain, c.message), c.reason) << c.domain << ": " << c.message;
  }
}

}  // namespace
}  // namespace korvale::app
