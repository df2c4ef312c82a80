/*
 * Installs GLib's log writer, which picks the domain and the text out of a record's fields, offers
 * them to the display-loss check and then logs warnings and errors under that domain.
 */
#include "app/window/glib_log.hpp"

#include <glib.h>

#include <string>

#include "app/window/display_loss.hpp"
#include "core/log/log.hpp"

namespace korvale::app {
namespace {

GLogWriterOutput write_glib(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                            gpointer) {
  const bool error = level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL);
  const bool warning = level & G_LOG_LEVEL_WARNING;
  // GDK reports a lost Wayland display at message level, just before it ends the process.
  if (!error && !warning && !(level & G_LOG_LEVEL_MESSAGE)) return G_LOG_WRITER_HANDLED;
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n_fields; ++i) {
    const std::string_view key = fields[i].key;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    // A negative length marks a NUL-terminated value; otherwise the length counts the bytes, and
    // the value need not end in NUL.
    const std::string text =
        fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
    if (key == "GLIB_DOMAIN") domain = text;
    if (key == "MESSAGE") message = text;
  }
  // Comes before the level check below, which would drop the message-level record that tells of a
  // lost display.
  report_display_message(domain, message);
  if (!error && !warning) return G_LOG_WRITER_HANDLED;
  log::emit(error ? log::Level::error : log::Level::warn, domain, log::escape(message));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() { g_log_set_writer_func(write_glib, nullptr, nullptr); }

}  // namespace korvale::app
