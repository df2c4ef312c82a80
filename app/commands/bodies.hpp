#pragma once
#include <memory>

#include "app/commands/dispatcher.hpp"
#include "app/commands/file_dialog.hpp"
#include "app/commands/shell_services.hpp"

namespace korvale::app {
class Shell;
}

namespace korvale::app::commands {

// What the command bodies reach besides their arguments. Shared by every body; set up once
// before the first call.
struct BodyDeps {
  std::shared_ptr<Shell> shell;  // options, log folder, labels, flags, the task pool
  std::shared_ptr<ShellServices> services;
  std::shared_ptr<FileDialog> file_dialog;
};

// Registers the bodies of the 31 commands other than the dashboard link's. Call once, before
// the first call reaches the dispatcher.
void register_bodies(Dispatcher& dispatcher, BodyDeps deps);

}  // namespace korvale::app::commands
