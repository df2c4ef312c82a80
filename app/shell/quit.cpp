/*
 * Decides when the app may quit and what closing the window does. On air, a quit waits for the
 * user's confirmation; otherwise it goes straight to quit_now.
 */
#include "app/shell/quit.hpp"

#include "core/log/log.hpp"

namespace korvale::app {

constexpr std::string_view kTarget = "app::shell";

void request_quit(const std::shared_ptr<Shell>& shell, const std::shared_ptr<QuitUi>& ui) {
  auto core = shell->core();
  request_quit_in(shell, ui, core ? std::optional(core->role()) : std::nullopt);
}

void request_quit_in(const std::shared_ptr<Shell>& shell, const std::shared_ptr<QuitUi>& ui,
                     std::optional<api::Role> role) {
  // Without an engine the role is nullopt, which also differs from OnAir, so the quit needs no
  // confirmation.
  if (role != api::Role::OnAir) {
    quit_now(*shell, *ui);
    return;
  }
  ui->show_main_window();
  // Both weakly: the dialog that holds the answer belongs to the ui.
  ui->confirm(shell->labels(), [weak = std::weak_ptr<Shell>(shell),
                                weak_ui = std::weak_ptr<QuitUi>(ui)](bool confirmed) {
    // The answer may come after either object is gone; the locks keep both alive through quit_now.
    const auto s = weak.lock();
    const auto u = weak_ui.lock();
    if (!confirmed || !s || !u) return;
    log::warn(kTarget, "quit confirmed while on air");
    quit_now(*s, *u);
  });
}

void quit_now(Shell& shell, QuitUi& ui) {
  // Set before exit(), so whatever reads the flag during the exit already sees the quit.
  shell.quitting.exchange(true);
  log::info(kTarget, "quit requested");
  ui.exit(0);
}

CloseAction close_action(bool quitting, bool tray_usable) {
  if (quitting) return CloseAction::close;
  return tray_usable ? CloseAction::hide : CloseAction::minimise;
}

bool exit_allowed(bool carries_code, bool quitting) { return carries_code || quitting; }

}  // namespace korvale::app
