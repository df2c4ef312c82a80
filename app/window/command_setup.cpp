#include "app/window/command_setup.hpp"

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

void register_command_bodies(commands::Dispatcher&) {}

}  // namespace korvale::app
