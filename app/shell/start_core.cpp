/*
 * Starts the engine on a thread of its own and puts the outcome into the shell's engine cell. A
 * failure passes through fail_start, which tells the window and fills the cell with the same
 * error. A started engine is stored first, and only then does the quit flag decide between
 * forwarders and shutdown.
 */
#include "app/shell/start_core.hpp"

#include <optional>
#include <string_view>

#include "app/base/command_error.hpp"
#include "app/shell/forwarders.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/util/panic.hpp"
#include "core/util/thread.hpp"

namespace korvale::app {
namespace {

constexpr std::string_view kTarget = "app::shell";

void fail_start(Shell& shell, CommandError error) {
  // The event carries the error text as a JSON string, which the page parses in turn.
  shell.emitter().emit("shell-error", json::to_text(to_json(error)));
  shell.set_engine(std::move(error));
}

// Reported while the exception is still the one being handled; its payload goes no further.
void start_panicked(Shell& shell, std::string_view what) {
  util::report_panic("core-start", what);
  log::error(kTarget, "core panicked while starting");
  fail_start(shell, shell_error("core_unavailable", "the audio core panicked while starting"));
}

void run_core_start(const std::shared_ptr<Shell>& shell, const CoreStarter& starter) {
  // Optional, because the result must outlive the try block and has no value until the starter
  // returns.
  std::optional<engine::Dudezodazoz::Result<engine::Dudezodazoz>> started;
  try {
    started.emplace(starter(shell->options()));
  } catch (const std::exception& e) {
    start_panicked(*shell, e.what());
    return;
  } catch (...) {
    start_panicked(*shell, "unknown exception");
    return;
  }
  if (!*started) {
    log::error(kTarget, "core failed to start: {}", api::to_string(started->error()));
    fail_start(*shell, core_error(started->error()));
    return;
  }
  if (!shell->set_engine(**started)) return;
  // Read only after the cell is filled. A quit flagged earlier is seen here, and one flagged later
  // finds the engine in the cell; the other order would leave a gap between the two.
  if (shell->quitting.load()) {
    // Goes through the shell, not the engine handle, so that it shares the once-only guard with a
    // shutdown at exit.
    shell->shutdown_engine();
    return;
  }
  spawn_forwarders(shell);
}

}  // namespace

ThreadLauncher detached_thread_launcher() {
  // The result tells only whether the thread started; what the body achieves is seen through the
  // shell.
  return [](std::string name, std::function<void()> body) -> std::expected<void, std::error_code> {
    auto thread = util::NamedThread::spawn(std::move(name), std::move(body));
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    return {};
  };
}

void start_core(std::shared_ptr<Shell> shell, CoreStarter starter, const ThreadLauncher& launch) {
  // The body owns its own references to shell and starter, since start_core may return long before
  // it ends.
  auto launched = launch("core-start", [shell, starter = std::move(starter)] {
    try {
      run_core_start(shell, starter);
    } catch (const std::exception& e) {
      log::error(kTarget, "core start failed: {}", e.what());
      util::report_panic("core-start", e.what());
    }
  });
  if (!launched) {
    const std::string reason = launched.error().message();
    log::error(kTarget, "could not start the core thread: {}", reason);
    // Without this the window would wait for an engine that never comes.
    fail_start(*shell, shell_error("core_unavailable",
                                   fmt::format("could not start the core thread: {}", reason)));
  }
}

}  // namespace korvale::app
