#pragma once
#include <filesystem>
#include <memory>

#include "app/commands/shell_services.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/shell.hpp"
#include "app/updater/updates.hpp"

namespace korvale::app {

// The shell commands' view of the program's own services: start at login, the tray, crash
// reports, the quit flow, the release notice, the updater and the usage statistics. Lives for
// the whole run; the plain calls come on the GTK main thread, the awaitable ones on the pool.
class ProgramServices final : public commands::ShellServices {
 public:
  // `program`: the program's file as started, for the start-at-login entry.
  ProgramServices(std::shared_ptr<Shell> shell, std::shared_ptr<QuitUi> quit_ui,
                  std::shared_ptr<updater::Updates> updates, std::filesystem::path program)
      : shell_(std::move(shell)),
        quit_ui_(std::move(quit_ui)),
        updates_(std::move(updates)),
        program_(std::move(program)) {}

  std::expected<bool, CommandError> autostart_enabled() override;
  std::expected<void, CommandError> set_autostart(bool enabled) override;
  bool tray_created() override;
  bool telemetry_enabled() override;
  void request_quit() override;
  void relabel() override;
  asio::awaitable<commands::Outcome> check_release() override;
  commands::Result get_release_notice() override;
  std::expected<void, CommandError> open_release_page(std::string url) override;
  asio::awaitable<commands::Outcome> check_update() override;
  asio::awaitable<commands::Outcome> install_update() override;
  commands::Result usage_stats_status() override;
  std::expected<void, CommandError> set_usage_stats(bool consent) override;

 private:
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<QuitUi> quit_ui_;
  std::shared_ptr<updater::Updates> updates_;
  std::filesystem::path program_;
};

// The updater of the built-in configuration; `restart` ends the main loop for the restart.
std::shared_ptr<updater::Updates> program_updates(const Shell& shell,
                                                  std::function<void()> restart);

}  // namespace korvale::app
