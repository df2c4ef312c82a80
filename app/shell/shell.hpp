#pragma once
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/engine_cell.hpp"
#include "app/shell/labels.hpp"
#include "core/api/snapshot.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/clock.hpp"
#include "core/util/mutex.hpp"

namespace korvale::app {

// Sends a window event; `payload` is JSON text. Any thread; never waits for the main loop.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void emit(std::string_view name, std::string payload) = 0;
};

// What the forwarders tell the rest of the shell besides the window; an empty hook does nothing.
// Called on the task pool.
struct ShellHooks {
  std::function<void(const std::optional<std::string>& radio)> set_radio;
  std::function<void(const api::Snapshot&)> tray_update;
  std::function<void(const api::Snapshot&)> usage_observe;
};

// Made by the tray; the shell only keeps it.
struct TrayHandles;

// The records of the release notice and the usage statistics; the shell only keeps them.
namespace release_check {
class ReleaseState;
}
namespace usage {
class Usage;
}

// How the process ends once the main loop has returned.
enum class ExitMode { quit, restart };

// The shell's one shared record: options, the engine cell, labels, flags and the task pool.
// Shared by every thread of the program; never moved after creation.
class Shell {
 public:
  struct Deps {
    std::shared_ptr<Emitter> emitter;
    ShellHooks hooks{};
    util::ClockPtr clock = util::system_clock();
    std::shared_ptr<release_check::ReleaseState> release{};
    std::shared_ptr<usage::Usage> usage{};
  };

  // Fails when the task pool cannot start its workers.
  static std::expected<std::shared_ptr<Shell>, std::string> create(engine::CoreOptions options,
                                                                   std::filesystem::path log_dir,
                                                                   Deps deps);
  ~Shell();

  const engine::CoreOptions& options() const { return options_; }
  const std::filesystem::path& log_dir() const { return log_dir_; }

  // Engine access: a copy of the engine handle, or the command error text.
  EngineAccess core() const { return engine_.get(); }
  std::optional<CommandError> core_error() const { return engine_.error(); }
  // The engine start's one write; false when the cell was set already.
  bool set_engine(EngineCell::Value value) { return engine_.set(std::move(value)); }
  // Shuts the running engine down once. A caller that meets a shutdown under way (the engine
  // start's, after a quit during the start) returns only once the engine has stopped. False
  // when no engine runs. Any thread but the engine's own workers.
  bool shutdown_engine();

  ShellLabels labels() const;
  void set_labels(ShellLabels labels);

  bool tray_created() const;
  bool tray_usable() const { return tray_created() && tray_host_usable.load(); }
  void set_tray(std::shared_ptr<TrayHandles> tray);
  std::shared_ptr<TrayHandles> tray() const;

  // The task pool ("korvale-shell" workers and its blocking threads).
  runtime::Handle tasks() const { return pool_.handle(); }
  Emitter& emitter() const { return *deps_.emitter; }
  const ShellHooks& hooks() const { return deps_.hooks; }
  const util::ClockPtr& clock() const { return deps_.clock; }
  // Registered with the shell at start; null only in tests that do without them.
  const std::shared_ptr<release_check::ReleaseState>& release() const { return deps_.release; }
  const std::shared_ptr<usage::Usage>& usage() const { return deps_.usage; }

  std::atomic<bool> tray_host_usable{true};
  std::atomic<bool> quitting{false};
  std::atomic<bool> window_visible{false};
  std::atomic<bool> update_installing{false};
  std::atomic<ExitMode> exit_mode{ExitMode::quit};

 private:
  Shell(engine::CoreOptions options, std::filesystem::path log_dir, Deps deps,
        runtime::Runtime pool);

  const engine::CoreOptions options_;
  const std::filesystem::path log_dir_;
  const Deps deps_;
  EngineCell engine_;
  std::once_flag shutdown_once_;
  mutable util::Mutex labels_mutex_;
  ShellLabels labels_ GUARDED_BY(labels_mutex_);
  mutable util::Mutex tray_mutex_;
  std::shared_ptr<TrayHandles> tray_ GUARDED_BY(tray_mutex_);
  runtime::Runtime pool_;
};

}  // namespace korvale::app
