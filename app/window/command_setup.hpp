#pragma once
#include <memory>

#include "app/commands/dispatcher.hpp"
#include "app/shell/shell.hpp"

namespace korvale::app {

// The window's one dispatcher: engine access through the shell's cell, tasks on the shell's
// pool. No bodies yet.
std::shared_ptr<commands::Dispatcher> make_dispatcher(const std::shared_ptr<Shell>& shell);

// Registers the command bodies, before the page's first call. A name left without one answers
// "command {} is not available".
void register_command_bodies(commands::Dispatcher& dispatcher);

}  // namespace korvale::app
