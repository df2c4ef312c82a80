/*
 * Connects the shell commands to the program's services: most methods forward to a free function
 * or to the updater, handing over the shared shell, the quit window or the update state. Nothing
 * is cached here, so each answer comes from the service itself. Only the start-at-login calls
 * reshape errors, turning a plain text into a CommandError. program_updates builds the update
 * state that the constructor is later given.
 */
#include "app/window/shell_services.hpp"

#include "app/autostart/autostart.hpp"
#include "app/release/release_check.hpp"
#include "app/telemetry/telemetry.hpp"
#include "app/tray/tray.hpp"
#include "app/usage/usage.hpp"
#include "core/net/tls_context.hpp"

namespace korvale::app {
namespace {

// Reading and changing the entry share this one error code; only the text tells them apart.
CommandError autostart_failed(std::string text) {
  return shell_error("autostart_failed", std::move(text));
}

}  // namespace

std::expected<bool, CommandError> ProgramServices::autostart_enabled() {
  // The entry is looked up anew on each call, for the program file given at construction.
  auto on = Autostart::for_user(program_).enabled();
  if (!on) return std::unexpected(autostart_failed(std::move(on.error())));
  return *on;
}

std::expected<void, CommandError> ProgramServices::set_autostart(bool enabled) {
  auto done = Autostart::for_user(program_).set_enabled(enabled);
  if (!done) return std::unexpected(autostart_failed(std::move(done.error())));
  return {};
}

bool ProgramServices::tray_created() { return shell_->tray_created(); }

bool ProgramServices::telemetry_enabled() { return telemetry::enabled(); }

// The app:: is needed: inside the class the plain name finds this method and hides the free
// function.
void ProgramServices::request_quit() { app::request_quit(shell_, quit_ui_); }

void ProgramServices::relabel() { tray::relabel(*shell_); }

// Members are read only before the wait; afterwards the coroutine touches just its local result,
// moving either the error or the value out.
asio::awaitable<commands::Outcome> ProgramServices::check_release() {
  auto found = co_await release_check::check_release(shell_);
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return std::move(*found);
}

commands::Result ProgramServices::get_release_notice() {
  return release_check::get_release_notice(*shell_);
}

std::expected<void, CommandError> ProgramServices::open_release_page(std::string url) {
  return release_check::open_release_page(*shell_, url);
}

// Not a coroutine itself: the members are read at the call, and the updater's own awaitable is
// handed back.
asio::awaitable<commands::Outcome> ProgramServices::check_update() {
  return updater::Updates::check_update(updates_, shell_);
}

asio::awaitable<commands::Outcome> ProgramServices::install_update() {
  return updater::Updates::install_update(updates_, shell_);
}

commands::Result ProgramServices::usage_stats_status() {
  return usage::usage_stats_status(*shell_);
}

std::expected<void, CommandError> ProgramServices::set_usage_stats(bool consent) {
  return usage::set_usage_stats(*shell_, consent);
}

// Only fills in the parts the updater works with; no updater is made here. The lambda holds its
// own extra_ca and does not refer to `shell`.
std::shared_ptr<updater::Updates> program_updates(const Shell& shell,
                                                  std::function<void()> restart) {
  updater::Updates::Deps deps;
  // The trusted roots are read when an update is first looked for, not at every start.
  deps.make_updater =
      [extra_ca = shell.options().extra_ca]() -> std::expected<updater::Updater, std::string> {
    auto tls = net::TlsContext::create(extra_ca);
    // A failure to set up TLS becomes the error of making the updater, so it surfaces when an
    // update is looked for and does not stop the start.
    if (!tls) return std::unexpected(tls.error());
    return updater::builtin_updater(tls->http_config());
  };
  deps.installer = updater::builtin_installer();
  deps.restart = std::move(restart);
  return std::make_shared<updater::Updates>(std::move(deps));
}

}  // namespace korvale::app
