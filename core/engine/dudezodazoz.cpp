/*
 * Turns calls on a handle into work on the shared engine along two routes. Awaitable methods give
 * a flow function to the core's start_task and wrap its completion in on_core; the others run on
 * the calling thread, against the core directly or through a flow. The public static members need
 * no handle: they start an engine, list the system's inputs, or reach a running engine by its data
 * directory through its lock, snapshot file or mailbox.
 */
#include "core/engine/dudezodazoz.hpp"
#include "core/engine/kernel/snapshot.hpp"

#include <utility>

#include "core/audio/device_layer.hpp"
#include "core/audio/inputs.hpp"
#include "core/control/mailbox.hpp"
#include "core/engine/flows/changes.hpp"
#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/flows/inputs.hpp"
#include "core/engine/flows/login.hpp"
#include "core/engine/flows/maintenance.hpp"
#include "core/engine/flows/profiles.hpp"
#include "core/engine/flows/standalone.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/flows/titles.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/lock_file.hpp"
#include "core/persist/json_file.hpp"

namespace korvale::engine {

// The core must not be null. Members are initialised in the order of their declaration, so core_
// has to stay declared before both receivers: they subscribe through it, the parameter being
// already moved from.
Dudezodazoz::Dudezodazoz(std::shared_ptr<Core> core)
    : core_(std::move(core)),
      snapshot_rx_(core_->snapshots().subscribe()),
      levels_rx_(core_->levels()) {}

// Shared end of both starts: an error is passed on before the pointer is touched, so a handle
// never wraps a failed start.
Dudezodazoz::Result<Dudezodazoz> Dudezodazoz::started(
    std::expected<std::shared_ptr<Core>, api::CoreError> core) {
  if (!core) return std::unexpected(std::move(core.error()));
  return Dudezodazoz(std::move(*core));
}

Dudezodazoz::Result<Dudezodazoz> Dudezodazoz::start(CoreOptions options, CoreDeps deps) {
  // The flag is what separates the two starts: false here, true for the passive engine.
  return started(Core::start(std::move(options), false, std::move(deps)));
}

Dudezodazoz::Result<Dudezodazoz> Dudezodazoz::start_passive(CoreOptions options, CoreDeps deps) {
  return started(Core::start(std::move(options), true, std::move(deps)));
}

bool Dudezodazoz::instance_running(const std::filesystem::path& data_dir) {
  // The qualification is needed: inside the class the bare name finds this very member, which
  // would call itself without end.
  return engine::instance_running(data_dir);
}

std::optional<api::Snapshot> Dudezodazoz::running_snapshot(const std::filesystem::path& data_dir) {
  // The lock is asked before the file is read, so that a snapshot left behind by an engine that
  // has ended is not reported as a running one's.
  if (!engine::instance_running(data_dir)) return std::nullopt;
  return persist::read_json<api::Snapshot>(data_dir / kSnapshotFileName, kMaxSnapshotFileBytes);
}

Dudezodazoz::Result<void> Dudezodazoz::control_running(const std::filesystem::path& data_dir,
                                                       const control::ControlCommand& command) {
  // Failure comes in two layers. Without a result the mailbox exchange itself failed; with one,
  // the command was answered, and a refusal carries its own error or, lacking that, gets the
  // general text below.
  auto result = control::send(data_dir, command, kControlTimeout);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->ok) return {};
  if (result->error) return std::unexpected(std::move(*result->error));
  return std::unexpected(api::CoreError(api::CoreError::Code::Other, "command failed"));
}

std::vector<api::InputDeviceInfo> Dudezodazoz::available_input_devices(bool dev_inputs) {
  return audio::default_inputs()->enumerate(dev_inputs, true);
}

namespace {

// Waits for a body's task; a task that ended without an answer is `other` "core task failed: {}".
template <class T>
asio::awaitable<Dudezodazoz::Result<T>> on_core(runtime::Completion<Dudezodazoz::Result<T>> done) {
  // The completion is a by-value parameter, so it lives in the coroutine's frame for the whole
  // wait, after the method that made it has returned.
  auto answer = co_await done.wait();
  if (!answer) {
    co_return std::unexpected(
        api::CoreError(api::CoreError::Code::Other, answer.error().message()));
  }
  // The outer layer told whether the task answered; this inner result is the flow's own, so its
  // error reaches the caller unchanged.
  co_return std::move(*answer);
}

}  // namespace

void Dudezodazoz::shutdown() const { core_->shutdown(); }

api::Snapshot Dudezodazoz::snapshot() const { return build_snapshot(*core_, true); }

bool Dudezodazoz::busy() const { return core_->busy(); }

api::Role Dudezodazoz::role() const { return core_->role(); }

asio::awaitable<Dudezodazoz::Result<api::LoginOutcome>> Dudezodazoz::login(
    std::string username, std::string password, std::optional<std::string> radio) const {
  // This method is no coroutine itself: start_task is called before the awaitable is returned, not
  // when it is first awaited. The strings are moved into the task, so it depends on nothing the
  // caller owns. The other awaitable methods follow the same pattern.
  return on_core(
      core_->start_task(&flows::login, std::move(username), std::move(password), std::move(radio)));
}

asio::awaitable<Dudezodazoz::Result<void>> Dudezodazoz::logout() const {
  return on_core(core_->start_task(&flows::logout));
}

asio::awaitable<Dudezodazoz::Result<void>> Dudezodazoz::go_on_air() const {
  return on_core(core_->start_task(&flows::go_on_air));
}

asio::awaitable<Dudezodazoz::Result<void>> Dudezodazoz::set_channel(std::string slug) const {
  return on_core(core_->start_task(&flows::set_channel, std::move(slug)));
}

asio::awaitable<Dudezodazoz::Result<void>> Dudezodazoz::set_gain_db(float gain_db) const {
  return on_core(core_->start_task(&flows::set_gain_db, gain_db));
}

asio::awaitable<Dudezodazoz::Result<void>> Dudezodazoz::set_input_device(
    std::optional<std::string> device) const {
  return on_core(core_->start_task(&flows::set_input_device, std::move(device)));
}

asio::awaitable<Dudezodazoz::Result<api::ConnectionTest>> Dudezodazoz::test_connection(
    api::ServerProfile profile, std::optional<std::string> password) const {
  return on_core(
      core_->start_task(&flows::test_connection, std::move(profile), std::move(password)));
}

// Goes round start_task and on_core, so it needs no executor and is finished with the flow's call
// when it returns.
void Dudezodazoz::local_stop() const { flows::local_stop(*core_); }

Dudezodazoz::Result<api::ServerProfile> Dudezodazoz::save_profile(
    api::ServerProfile profile, std::optional<std::string> password) const {
  return flows::save_profile(*core_, std::move(profile), std::move(password));
}

Dudezodazoz::Result<void> Dudezodazoz::delete_profile(const std::string& id) const {
  return flows::delete_profile(*core_, id);
}

std::vector<api::ServerProfile> Dudezodazoz::list_profiles() const {
  return flows::list_profiles(*core_);
}

Dudezodazoz::Result<void> Dudezodazoz::set_mode(api::Mode mode) const {
  return flows::set_mode(*core_, mode);
}

Dudezodazoz::Result<void> Dudezodazoz::set_loudness(bool enabled, float target_lufs) const {
  return flows::set_loudness(*core_, enabled, target_lufs);
}

void Dudezodazoz::set_manual_title(std::optional<std::string> title) const {
  flows::set_manual_title(*core_, std::move(title));
}

void Dudezodazoz::set_nowplaying_file(std::optional<std::filesystem::path> path) const {
  flows::set_nowplaying_file(*core_, std::move(path));
}

std::vector<api::InputDeviceInfo> Dudezodazoz::list_input_devices() const {
  // Differs from refresh_input_devices only in this flag, which there asks for a new listing.
  return flows::list_input_devices(*core_, false);
}

std::vector<api::InputDeviceInfo> Dudezodazoz::refresh_input_devices() const {
  return flows::list_input_devices(*core_, true);
}

void Dudezodazoz::pin_input_device(std::optional<std::string> device) const {
  flows::pin_input_device(*core_, std::move(device));
}

Dudezodazoz::Result<MaintenanceGuard> Dudezodazoz::reserve_maintenance() const {
  // Hands over the shared pointer where the other flows get a reference, so the flow can hold on
  // to the core beyond this call.
  return flows::reserve_maintenance(core_);
}

}  // namespace korvale::engine
