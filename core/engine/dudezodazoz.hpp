#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/connection_check.hpp"
#include "core/api/core_error.hpp"
#include "core/api/input_device.hpp"
#include "core/api/levels_channel.hpp"
#include "core/api/login_outcome.hpp"
#include "core/api/mode.hpp"
#include "core/api/role.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/snapshot.hpp"
#include "core/control/records.hpp"
#include "core/engine/core_deps.hpp"
#include "core/engine/core_options.hpp"
#include "core/engine/maintenance_guard.hpp"
#include "core/engine/snapshot_channel.hpp"

namespace korvale::engine {

class Core;

// The way into the engine for the rest of the program: a cheap handle around the shared Core
// with a receiver of the snapshots and one of the levels. Copies share the engine; a copy's
// receivers have seen what the original's had. Dropping the last copy does not stop the engine:
// only shutdown does. Any thread, copies at the same time. The asynchronous methods may be
// awaited on any Asio executor; their bodies always run on the engine runtime, and a caller
// that stops waiting leaves the body to finish. The only engine header a program above the
// engine includes: every call is out of line, so it compiles against none of the engine's parts.
class Dudezodazoz {
 public:
  template <class T>
  using Result = std::expected<T, api::CoreError>;

  // The engine takes requests once a second; a command may take a while to run.
  static constexpr std::chrono::seconds kControlTimeout{20};

  // Starts the engine (Core::start) on the caller's thread; its error comes back unchanged.
  // The neighbours are the product's unless a test hands in its fakes.
  static Result<Dudezodazoz> start(CoreOptions options, CoreDeps deps = CoreDeps::system());
  // The same without an audio engine: only the snapshot publisher runs. For a second process
  // that inspects an engine; the desktop program never uses it.
  static Result<Dudezodazoz> start_passive(CoreOptions options, CoreDeps deps = CoreDeps::system());
  // Whether an engine holds the data directory's lock, in this process or another.
  static bool instance_running(const std::filesystem::path& data_dir);
  // The "snapshot.json" of the engine that runs on the directory; none when none runs or the
  // file cannot be read.
  static std::optional<api::Snapshot> running_snapshot(const std::filesystem::path& data_dir);
  // Has the engine running on the directory, in another process, carry out the command through
  // the control mailbox, waiting up to kControlTimeout. Blocks the calling thread.
  static Result<void> control_running(const std::filesystem::path& data_dir,
                                      const control::ControlCommand& command);
  // The system's inputs with their formats, without an engine. Blocks while the sound system
  // answers.
  static std::vector<api::InputDeviceInfo> available_input_devices(bool dev_inputs);

  void shutdown() const;
  // Built now, with the senders' live byte counters; not the published one.
  api::Snapshot snapshot() const;
  bool busy() const;
  api::Role role() const;
  // The published snapshots and the meter frames; one thread at a time per handle.
  SnapshotReceiver& snapshots() { return snapshot_rx_; }
  const api::LevelsReceiver& levels() const { return levels_rx_; }

  asio::awaitable<Result<api::LoginOutcome>> login(std::string username, std::string password,
                                                   std::optional<std::string> radio) const;
  asio::awaitable<Result<void>> logout() const;
  asio::awaitable<Result<void>> go_on_air() const;
  asio::awaitable<Result<void>> set_channel(std::string slug) const;
  asio::awaitable<Result<void>> set_gain_db(float gain_db) const;
  asio::awaitable<Result<void>> set_input_device(std::optional<std::string> device) const;
  asio::awaitable<Result<api::ConnectionTest>> test_connection(
      api::ServerProfile profile, std::optional<std::string> password) const;

  // On the caller's thread; those that touch files or the credential store may block it.
  void local_stop() const;
  Result<api::ServerProfile> save_profile(api::ServerProfile profile,
                                          std::optional<std::string> password) const;
  Result<void> delete_profile(const std::string& id) const;
  std::vector<api::ServerProfile> list_profiles() const;
  Result<void> set_mode(api::Mode mode) const;
  Result<void> set_loudness(bool enabled, float target_lufs) const;
  void set_manual_title(std::optional<std::string> title) const;
  void set_nowplaying_file(std::optional<std::filesystem::path> path) const;
  std::vector<api::InputDeviceInfo> list_input_devices() const;
  std::vector<api::InputDeviceInfo> refresh_input_devices() const;
  void pin_input_device(std::optional<std::string> device) const;
  Result<MaintenanceGuard> reserve_maintenance() const;

 private:
  explicit Dudezodazoz(std::shared_ptr<Core> core);
  static Result<Dudezodazoz> started(std::expected<std::shared_ptr<Core>, api::CoreError> core);

  std::shared_ptr<Core> core_;
  SnapshotReceiver snapshot_rx_;
  api::LevelsReceiver levels_rx_;
};

}  // namespace korvale::engine
