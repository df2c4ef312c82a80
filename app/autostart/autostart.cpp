/*
 * Switches start at login on and off by writing or deleting one desktop entry file, and reads the
 * state back from that file. Nothing is cached: enabled() parses the file at each call, so a
 * change made by another program shows. set_enabled(true) builds the text through autostart_entry
 * and autostart_exec, where the program path is quoted, and hands it to the atomic write. Failures
 * come back as text that names the file.
 */
#include "app/autostart/autostart.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/base/glib.hpp"
#include "app/config/config.hpp"
#include "core/persist/atomic_write.hpp"
#include "core/platform/data_dir.hpp"

namespace korvale::app {
namespace {

// Characters that make the desktop entry rules quote an argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Quoting first (inside double quotes ", `, $ and \ take a backslash), then the escapes of a
// string value (\ \n \t \r), then "%" doubled so it is no field code.
std::string quote_argument(std::string_view arg) {
  // The order matters because a reader undoes the layers backwards: first the key file escapes,
  // then the quotes. A "$" becomes "\$" by quoting and "\\$" by the second pass; a plain path such
  // as /usr/bin/korvale passes unchanged.
  std::string quoted;
  // An empty argument needs quotes too, or it would vanish from the command line. "%" does not ask
  // for quotes; it is doubled below with or without them.
  const bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string failure(std::string_view what, const std::filesystem::path& file,
                    const std::error_code& ec) {
  return fmt::format("could not {} {}: {}", what, file.string(), ec.message());
}

}  // namespace

std::string autostart_exec(const std::filesystem::path& program) {
  return quote_argument(program.string()) + " --minimized";
}

std::string autostart_entry(const std::filesystem::path& program) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName={}\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      kAppConfig.product_name, autostart_exec(program));
}

Autostart Autostart::for_user(std::filesystem::path program) {
  // The data directory lies directly in the config home, so its parent is the folder that holds
  // "autostart".
  const auto config_home = platform::default_data_dir().parent_path();
  return Autostart(config_home / "autostart" / fmt::format("{}.desktop", kAppConfig.identifier),
                   std::move(program));
}

std::expected<bool, std::string> Autostart::enabled() const {
  GKeyFile* entry = g_key_file_new();
  GError* raw = nullptr;
  const bool loaded = g_key_file_load_from_file(entry, file_.c_str(), G_KEY_FILE_NONE, &raw);
  std::expected<bool, std::string> on;
  if (!loaded) {
    const GErrorHandle error(raw);
    // A missing file is the ordinary off state; any other load error, such as text that does not
    // parse, is reported.
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      on = false;
    } else {
      on = std::unexpected(fmt::format("could not read {}: {}", file_.string(), error->message));
    }
  } else {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    // A key that is absent or not a boolean leaves the entry on, as session managers read it.
    const bool hidden =
        g_key_file_get_boolean(entry, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
    // False alone is ambiguous, since GLib also returns it for an absent or malformed key. The
    // error tells them apart: an absent key gives false with an error and leaves the entry on,
    // "=false" gives false without one and switches it off.
    GError* raw_missing = nullptr;
    const bool switched_on =
        g_key_file_get_boolean(entry, group, "X-GNOME-Autostart-enabled", &raw_missing);
    const GErrorHandle missing(raw_missing);
    const bool switched_off = !missing && !switched_on;
    on = !hidden && !switched_off;
  }
  g_key_file_free(entry);
  return on;
}

std::expected<void, std::string> Autostart::set_enabled(bool on) const {
  // Off is handled before the program is looked at, so it works without one. remove() sets no
  // error for a file that is not there.
  if (!on) {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    if (ec) return std::unexpected(failure("remove", file_, ec));
    return {};
  }
  if (program_.empty()) {
    // No system call has failed here; ENOENT is supplied so that the message has the same form as
    // the others.
    return std::unexpected(
        failure("find the program for", file_, std::error_code(ENOENT, std::generic_category())));
  }
  if (auto written = persist::atomic_write(file_, autostart_entry(program_), true); !written) {
    return std::unexpected(failure("write", file_, written.error()));
  }
  return {};
}

}  // namespace korvale::app
