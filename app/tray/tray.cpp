#include "app/tray/tray.hpp"

#include <asio/awaitable.hpp>

#include "app/base/command_error.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"

namespace korvale::app::tray {
namespace {

constexpr std::string_view kTarget = "app::tray";

// Holds the shell weakly: the pool that runs it belongs to the shell.
asio::awaitable<void> go_on_air(std::weak_ptr<Shell> weak, engine::Dudezodazoz core,
                                std::shared_ptr<Ui> ui) {
  try {
    log::info(kTarget, "go on air requested from the tray");
    auto done = co_await core.go_on_air();
    if (done) co_return;
    log::warn(kTarget, "go on air from the tray failed: {}", api::to_string(done.error()));
    ui->show_main_window();
    const auto shell = weak.lock();
    if (!shell) co_return;
    // The event carries the command error text as a JSON string, as every "shell-error" does.
    shell->emitter().emit("shell-error", json::to_text(core_error_json(done.error())));
  } catch (const std::exception& e) {
    log::error(kTarget, "go on air from the tray failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "go on air from the tray failed");
  }
}

}  // namespace

void update(Shell& shell, const api::Snapshot& snapshot) {
  const auto tray = shell.tray();
  if (!tray) return;
  const Look look = look_of(snapshot, shell.labels());
  util::LockGuard lock(tray->last_mutex);
  if (tray->last == look) return;
  Change change;
  if (!tray->last || tray->last->on_air != look.on_air) change.picture = look.on_air;
  change.tooltip = look.tooltip;
  change.toggle_text = look.toggle_text;
  change.toggle_enabled = look.toggle_enabled;
  tray->last = look;
  // Handed over under the lock: two racing updates reach the icon in the order they were
  // stored, so the icon never keeps an older look than the one cached.
  tray->backend->apply(std::move(change));
}

void refresh(Shell& shell) {
  auto core = shell.core();
  if (!core) return;
  update(shell, *core->snapshots().borrow());
}

void relabel(Shell& shell) {
  const auto tray = shell.tray();
  if (!tray) return;
  const ShellLabels labels = shell.labels();
  {
    util::LockGuard lock(tray->last_mutex);
    tray->last.reset();
  }
  tray->backend->set_menu_texts(labels.show, labels.quit);
  refresh(shell);
}

void on_toggle(const std::shared_ptr<Shell>& shell, const std::shared_ptr<Ui>& ui) {
  auto core = shell->core();
  if (!core) {
    ui->show_main_window();
    return;
  }
  if (core->role() == api::Role::Standby) {
    shell->tasks().spawn(go_on_air(shell, *core, ui));
    return;
  }
  ui->show_main_window();
  // The page asks before anything stops: the tray never stops a broadcast itself.
  shell->emitter().emit("request-stop", "null");
}

}  // namespace korvale::app::tray
