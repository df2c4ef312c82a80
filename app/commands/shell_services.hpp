#pragma once
#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/commands/reply.hpp"

namespace korvale::app::commands {

// What the shell commands ask of the desktop shell's own services (start with the system, tray,
// crash reports, quit, release notice, updater, usage statistics). Records these services own
// (ReleaseNotice, UpdateInfo, UsageStatus) cross as the Result the reply writes. A failure is
// the service's error text, or where a method says so the command error, which the command
// answers unchanged. The plain methods are called on the thread that delivers the calls and
// must not block; the awaitable ones on the shell's task pool. Anything GTK the service posts
// to the main loop itself.
class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // The XDG autostart entry (its command line passes "--minimized"); "autostart_failed" with the
  // facility's own text.
  virtual std::expected<bool, CommandError> autostart_enabled() = 0;
  virtual std::expected<void, CommandError> set_autostart(bool enabled) = 0;

  // Whether the tray icon was created.
  virtual bool tray_created() = 0;
  // Whether crash reporting is active.
  virtual bool telemetry_enabled() = 0;

  // Quits, or asks first while on air; never waits for the dialog.
  virtual void request_quit() = 0;
  // Redraws the tray from the current labels; nothing without a tray icon.
  virtual void relabel() = 0;

  // The newer release's ReleaseNotice, null when this build is the latest, or
  // "update_check_failed" ("release check is off", "HTTP 404 Not Found", a transport error).
  virtual asio::awaitable<Outcome> check_release() = 0;
  // The kept ReleaseNotice, or null.
  virtual Result get_release_notice() = 0;
  // The service checks the address against the release site's prefix ("invalid_input",
  // "open_failed").
  virtual std::expected<void, CommandError> open_release_page(std::string url) = 0;

  // UpdateInfo of a newer version, or null; or "update_check_failed".
  virtual asio::awaitable<Outcome> check_update() = 0;
  // Checks in the order of its refusals, then installs: null, or the refusal.
  virtual asio::awaitable<Outcome> install_update() = 0;

  // The UsageStatus.
  virtual Result usage_stats_status() = 0;
  // "usage_stats_failed".
  virtual std::expected<void, CommandError> set_usage_stats(bool consent) = 0;
};

}  // namespace korvale::app::commands
