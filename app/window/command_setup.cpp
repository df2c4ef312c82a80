#include "app/window/command_setup.hpp"

#include "app/base/main_loop.hpp"
#include "app/commands/bodies.hpp"
#include "app/commands_cloud/commands_cloud.hpp"
#include "app/window/file_dialog.hpp"
#include "app/window/shell_services.hpp"

namespace korvale::app {

std::shared_ptr<commands::Dispatcher> make_dispatcher(const std::shared_ptr<Shell>& shell) {
  commands::Dispatcher::Deps deps;
  deps.shell = shell;
  deps.core = [shell] { return shell->core(); };
  deps.spawn = [tasks = shell->tasks()](asio::awaitable<void> task) {
    return tasks.spawn(std::move(task));
  };
  return std::make_shared<commands::Dispatcher>(std::move(deps));
}

void register_command_bodies(commands::Dispatcher& dispatcher, const std::shared_ptr<Shell>& shell,
                             const std::shared_ptr<QuitUi>& quit_ui,
                             std::function<GtkWindow*()> parent, std::filesystem::path program) {
  // The updater has set `quitting` and the restart exit mode; the loop ends on the main thread
  // and the exit shuts the engine down before the new program starts. The quit ui lives for the
  // whole run.
  auto updates =
      program_updates(*shell, [ui = quit_ui.get()] { post_to_main([ui] { ui->exit(0); }); });
  commands::BodyDeps deps;
  deps.shell = shell;
  deps.services =
      std::make_shared<ProgramServices>(shell, quit_ui, std::move(updates), std::move(program));
  deps.file_dialog = std::make_shared<GtkFileDialog>(std::move(parent));
  commands::register_bodies(dispatcher, std::move(deps));
  commands_cloud::register_bodies(dispatcher);
}

}  // namespace korvale::app
