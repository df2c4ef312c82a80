#pragma once
#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/base/command_error.hpp"
#include "app/commands/reply.hpp"
#include "app/shell/shell.hpp"
#include "app/updater/install.hpp"
#include "app/updater/update_info.hpp"
#include "app/updater/updater.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app::updater {

// The bodies of the window commands "check_update" and "install_update", with the update the
// last check found (`pending_update`). Lives beside the Shell for the whole run; any thread.
// An update is installed only off air: the engine is reserved for maintenance before the
// install step, and the reservation stays until the process ends.
class Updates {
 public:
  using Answer = commands::Outcome;  // UpdateInfo, null, or the command error

  struct Deps {
    // Builds the self-update component from the built-in configuration.
    std::function<std::expected<Updater, std::string>()> make_updater;
    std::shared_ptr<Installer> installer;
    // Asks the shell to end the main loop and start the program again (its restart exit
    // mode, after the engine's shutdown). Any thread.
    std::function<void()> restart;
  };

  explicit Updates(Deps deps) : deps_(std::move(deps)) {}

  // Task bodies: the network and file work runs on the shell pool's blocking threads.
  static asio::awaitable<Answer> check_update(std::shared_ptr<Updates> self,
                                              std::shared_ptr<Shell> shell);
  static asio::awaitable<Answer> install_update(std::shared_ptr<Updates> self,
                                                std::shared_ptr<Shell> shell);

  // The same, blocking the calling thread.
  Answer check_update_now();
  Answer install_update_now(Shell& shell);

  bool has_pending() const;

 private:
  struct Pending {
    UpdateRecord record;
    std::shared_ptr<const Updater> updater;  // the one that found it downloads it
  };

  Answer install_taken(Shell& shell, Pending pending);
  static Answer run_check(std::shared_ptr<Updates> self);
  static Answer run_install(std::shared_ptr<Updates> self, std::shared_ptr<Shell> shell);

  Deps deps_;
  mutable util::Mutex pending_mutex_;
  std::optional<Pending> pending_update_ GUARDED_BY(pending_mutex_);
  util::Mutex held_mutex_;
  std::optional<engine::MaintenanceGuard> held_ GUARDED_BY(held_mutex_);  // until the process ends
};

// "update_while_on_air" while the engine is up and on air, else "update_while_transition".
CommandError busy_error(const Shell& shell);
// The engine cell's error, or busy_error while the engine is busy; none when an install may go on.
std::optional<CommandError> refuse_if_busy(const Shell& shell);

// The updater of the built-in configuration: its endpoint, public key and installer kind.
std::expected<Updater, std::string> builtin_updater(std::shared_ptr<const net::TlsConfig> tls);
// The installer of the running program (its file resolved now, before any replace).
std::shared_ptr<Installer> builtin_installer();

}  // namespace korvale::app::updater
