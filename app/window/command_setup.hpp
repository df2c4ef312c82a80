#pragma once
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/commands/dispatcher.hpp"
#include "app/shell/quit.hpp"
#include "app/shell/shell.hpp"

namespace korvale::app {

// The window's one dispatcher: engine access through the shell's cell, tasks on the shell's
// pool. No bodies yet.
std::shared_ptr<commands::Dispatcher> make_dispatcher(const std::shared_ptr<Shell>& shell);

// Registers every command body (the dashboard link's four included) over the program's own
// services, before the page's first call. `parent` is the window the file dialog stays above;
// `program` is the program's file as started. Main thread.
void register_command_bodies(commands::Dispatcher& dispatcher, const std::shared_ptr<Shell>& shell,
                             const std::shared_ptr<QuitUi>& quit_ui,
                             std::function<GtkWindow*()> parent, std::filesystem::path program);

}  // namespace korvale::app
