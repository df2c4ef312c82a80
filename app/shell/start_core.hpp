#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "app/shell/shell.hpp"

namespace korvale::app {

// Starts the engine from the shell's options; the program's is Dudezodazoz::start.
using CoreStarter =
    std::function<engine::Dudezodazoz::Result<engine::Dudezodazoz>(engine::CoreOptions)>;
// Runs a body on a new detached thread of that name, or says why the system refused one.
using ThreadLauncher =
    std::function<std::expected<void, std::error_code>(std::string name, std::function<void()>)>;

ThreadLauncher detached_thread_launcher();

// Starts the engine on the thread "core-start" and returns at once. The outcome goes into the
// engine cell; a failure is also logged and sent as "shell-error"; a running engine gets its
// forwarders, or is shut down at once when the user quit meanwhile. Main thread.
void start_core(std::shared_ptr<Shell> shell, CoreStarter starter,
                const ThreadLauncher& launch = detached_thread_launcher());

}  // namespace korvale::app
