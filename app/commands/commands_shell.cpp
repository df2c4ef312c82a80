// The program's own commands: about, start at login, the page's log, quit, labels, release
// notice, updates and usage statistics.
#include "app/commands/app_info.hpp"
#include "app/commands/groups.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::commands {
namespace {

constexpr std::size_t kUiLogMax = 2000;
constexpr std::string_view kUiTarget = "ui";

Outcome get_app_info(const BodyDeps& deps, Request&) {
  const Shell& shell = *deps.shell;
  const auto& options = shell.options();
  AppInfo info;
  info.version = options.app_version;
  info.os = options.os;
  info.data_dir = options.data_dir.string();
  info.log_dir = shell.log_dir().string();
  info.device_name = options.device_name;
  info.backend_url = options.backend_url;
  if (deps.services) {
    info.tray_available = deps.services->tray_created() && shell.tray_host_usable.load();
    info.crash_reports = deps.services->telemetry_enabled();
  }
  if (const auto error = shell.core_error()) info.core_error = to_json(*error);
  return info;
}

Outcome get_autostart(const BodyDeps& deps, Request&) {
  const auto on = deps.services->autostart_enabled();
  if (!on) return std::unexpected(on.error());
  return *on;
}

// The line is written whether or not the entry could be changed.
Outcome set_autostart(const BodyDeps& deps, Request& request) {
  const bool enabled = request.args.boolean("enabled");
  const auto done = deps.services->set_autostart(enabled);
  log::info(kTarget, "start at login: {}", enabled);
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

// The page's text is a value in a fixed line, escaped by the facade, so it cannot forge lines.
Outcome ui_log(const BodyDeps&, Request& request) {
  const std::string& level = request.args.text("level");
  const std::string_view message = first_code_points(request.args.text("message"), kUiLogMax);
  if (level == "error") {
    log::error(kUiTarget, "{}", message);
  } else if (level == "warn") {
    log::warn(kUiTarget, "{}", message);
  } else {
    log::info(kUiTarget, "{}", message);
  }
  return null_answer();
}

Outcome quit_app(const BodyDeps& deps, Request&) {
  deps.services->request_quit();
  return null_answer();
}

// The lock is the Shell's and is held only for the swap; the tray is redrawn after it.
asio::awaitable<Outcome> set_shell_labels(Deps deps, Request request) {
  deps->shell->set_labels(request.args.labels("labels"));
  if (deps->services) deps->services->relabel();
  co_return null_answer();
}

asio::awaitable<Outcome> check_release(Deps deps, Request) {
  co_return co_await deps->services->check_release();
}

Outcome get_release_notice(const BodyDeps& deps, Request&) {
  return deps.services->get_release_notice();
}

Outcome open_release_page(const BodyDeps& deps, Request& request) {
  const auto done = deps.services->open_release_page(request.args.text("url"));
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

// The updater's answers and refusals are whole command errors already, in their order; engine
// access came first (the dispatcher's).
asio::awaitable<Outcome> check_update(Deps deps, Request) {
  co_return co_await deps->services->check_update();
}

asio::awaitable<Outcome> install_update(Deps deps, Request) {
  co_return co_await deps->services->install_update();
}

Outcome usage_stats_status(const BodyDeps& deps, Request&) {
  return deps.services->usage_stats_status();
}

Outcome set_usage_stats(const BodyDeps& deps, Request& request) {
  const auto done = deps.services->set_usage_stats(request.args.boolean("consent"));
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

using Inline = Outcome (*)(const BodyDeps&, Request&);
using Task = asio::awaitable<Outcome> (*)(Deps, Request);

void add(Dispatcher& d, std::string_view name, const Deps& deps, Inline body) {
  d.add(name, [deps, body](Request& r) { return body(*deps, r); });
}
void add(Dispatcher& d, std::string_view name, const Deps& deps, Task body) {
  d.add(name, [deps, body](Request r) { return body(deps, std::move(r)); });
}

}  // namespace

std::string_view first_code_points(std::string_view text, std::size_t max) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool continuation = (byte & 0xC0) == 0x80;
    if (!continuation && seen++ == max) return text.substr(0, i);
  }
  return text;
}

void register_shell(Dispatcher& d, const Deps& deps) {
  add(d, "ui_log", deps, &ui_log);
  add(d, "get_app_info", deps, &get_app_info);
  add(d, "set_shell_labels", deps, &set_shell_labels);
  // Without the shell's services (a program that runs without them) these answer that they
  // are not available.
  if (!deps->services) return;
  add(d, "get_autostart", deps, &get_autostart);
  add(d, "set_autostart", deps, &set_autostart);
  add(d, "quit_app", deps, &quit_app);
  add(d, "check_release", deps, &check_release);
  add(d, "get_release_notice", deps, &get_release_notice);
  add(d, "open_release_page", deps, &open_release_page);
  add(d, "check_update", deps, &check_update);
  add(d, "install_update", deps, &install_update);
  add(d, "usage_stats_status", deps, &usage_stats_status);
  add(d, "set_usage_stats", deps, &set_usage_stats);
}

}  // namespace korvale::app::commands
