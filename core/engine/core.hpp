#pragma once
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/api/connection_check.hpp"
#include "core/api/core_error.hpp"
#include "core/api/input_device.hpp"
#include "core/api/levels_channel.hpp"
#include "core/api/login_outcome.hpp"
#include "core/api/mode.hpp"
#include "core/api/radio_ref.hpp"
#include "core/api/role.hpp"
#include "core/api/server_profile.hpp"
#include "core/api/signals.hpp"
#include "core/api/snapshot.hpp"
#include "core/audio/output_group.hpp"
#include "core/backend/backend_client.hpp"
#include "core/control/records.hpp"
#include "core/engine/audio_port.hpp"
#include "core/engine/audio_start.hpp"
#include "core/engine/change_bells.hpp"
#include "core/engine/core_deps.hpp"
#include "core/engine/core_options.hpp"
#include "core/engine/decision.hpp"
#include "core/engine/encoder_factory.hpp"
#include "core/engine/enumerator.hpp"
#include "core/engine/inhibit_backend.hpp"
#include "core/engine/keyring.hpp"
#include "core/engine/lock_file.hpp"
#include "core/engine/locks.hpp"
#include "core/engine/maintenance_guard.hpp"
#include "core/engine/metadata_http.hpp"
#include "core/engine/runtime_types.hpp"
#include "core/engine/sink_factory.hpp"
#include "core/engine/sink_set.hpp"
#include "core/engine/state.hpp"
#include "core/engine/timing.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/inhibit/sleep_inhibitor.hpp"
#include "core/role/action.hpp"
#include "core/role/facts.hpp"
#include "core/role/heartbeat_sent.hpp"
#include "core/runtime/completion.hpp"
#include "core/secrets/secret_store.hpp"
#include "core/util/lock.hpp"

namespace korvale::engine {

// Written by the publisher for other processes, removed at shutdown.
inline constexpr std::string_view kSnapshotFileName = "snapshot.json";
// The snapshot is written by this program; a larger file at its place is not one of ours.
inline constexpr std::size_t kMaxSnapshotFileBytes = 4 * 1024 * 1024;
// The engine runtime's workers.
inline constexpr std::string_view kWorkerName = "korvale-core";
inline constexpr std::size_t kWorkers = 2;

// The one engine object of a process, shared by the facade and every engine task. Its fixed
// parts are set once when it is made; the mutable parts sit behind the engine's locks (see
// locks.hpp for their order). Any thread may call the queries; none of them waits for the
// network.
class Core : public std::enable_shared_from_this<Core> {
 public:
  // The fixed parts of a running engine and the neighbours it talks to.
  struct Parts {
    std::optional<EngineRuntime> runtime;  // spawns the engine tasks; none: no task runs
    std::shared_ptr<AudioPort> audio;      // none for a passive engine
    CoreOptions options;
    backend::BackendClient backend_client;
    std::shared_ptr<MetadataHttp> metadata_http;
    std::shared_ptr<const icecast::SourceTransport> transport;  // of connection tests
    std::shared_ptr<SnapshotChannel> snapshot_tx;
    api::LevelsReceiver levels_rx;
    std::optional<api::LevelsSender> levels_tx;  // kept while no audio engine owns it
    std::shared_ptr<api::Signals> signals;
    std::shared_ptr<Notify> wake;  // cuts the heartbeat's wait short
    std::shared_ptr<Notify> stop;  // signalled once by shutdown
    std::shared_ptr<SinkFactory> sink_factory;
    std::shared_ptr<EncoderFactory> encoder_factory;
    std::shared_ptr<Enumerator> enumerator;
    std::optional<secrets::SecretStore> secrets;  // none: a store on "secrets.json" alone
    std::shared_ptr<InhibitBackend> inhibit;      // of the sleep inhibitor; none: holds nothing
    std::optional<LockFile> lock_file;
    std::uint32_t sample_rate = 44100;  // the engine rate
    bool passive = false;
    Timing timing;
  };

  // Brings an engine up on the options' data directory, on the caller's thread, and returns
  // once it runs. A passive engine has no audio engine and runs only the snapshot publisher.
  // A failed start leaves nothing behind (the lock file is closed), so a later one can succeed.
  static std::expected<std::shared_ptr<Core>, api::CoreError> start(CoreOptions options,
                                                                    bool passive,
                                                                    CoreDeps deps = {});
  // Stops the engine once; a second call returns at once. Blocks until the senders, the audio
  // engine and the runtime's workers are down. Called on one of those workers it only hands
  // the shutdown to a thread of its own and returns. Any thread.
  void shutdown();

  Core(Parts parts, State state);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Takes the state lock.
  bool busy() const;
  api::Role role() const;
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // Every change of visible state ends here; the publisher clears the flag.
  void mark_dirty() { signals_->mark_dirty(); }

  // `state` is the state locked by the caller. Takes the sinks lock and, inside it, each
  // sender's status lock.
  role::Facts facts(const State& state) const;

  // Runs `f` on the state under the state lock; `f` must neither wait nor take the action or
  // persist lock.
  template <class F>
  decltype(auto) with_state(F&& f) {
    auto guard = util::lock(state_mutex_);
    return std::forward<F>(f)(state_);
  }
  template <class F>
  decltype(auto) with_state(F&& f) const {
    auto guard = util::lock(state_mutex_);
    return std::forward<F>(f)(std::as_const(state_));
  }
  // Runs `f` on the secret store under the secrets lock. One call may wait for the credential
  // store for its whole time limit: from an engine task only inside a blocking section, and
  // never under the state or sinks lock.
  template <class F>
  decltype(auto) with_secrets(F&& f) {
    auto guard = util::lock(secrets_mutex_);
    return std::forward<F>(f)(secrets_);
  }
  // The outcome of a secret write with a copy of the store's standing warning after it.
  struct SecretWrite {
    std::expected<void, std::string> result;
    std::optional<std::string> warning;
  };
  SecretWrite secrets_set(std::string_view key, std::string_view value);

  // Holds off system sleep until release_inhibitor; a second take does nothing. Takes the
  // inhibitor lock; release may wait up to the inhibitor's release time for its thread.
  void take_inhibitor();
  void release_inhibitor();

  // The running senders and their lock.
  SinkSet& sinks() { return sinks_; }
  const SinkSet& sinks() const { return sinks_; }
  // Runs `f` on the running sink list under the sinks lock.
  template <class F>
  decltype(auto) with_sinks(F&& f) {
    return sinks_.with_senders(std::forward<F>(f));
  }
  // Runs `f`, a decision and its actions, under the action lock, so that it never interleaves
  // with another one or with shutdown. Once the engine is stopping `f` does not run and the
  // answer is `other` "the engine has stopped". Never on a "korvale-core" worker: the lock may
  // be held for the length of a shutdown.
  template <class F>
  auto with_action(F&& f) -> std::expected<std::invoke_result_t<F&>, api::CoreError> {
    auto guard = util::lock(action_mutex_);
    if (stopping()) return std::unexpected(stopped_error());
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return {};
    } else {
      return f();
    }
  }

  // The whole visible state; `live` reads the senders' live byte counters. Publishes nothing.
  api::Snapshot build_snapshot(bool live) const;
  // Builds without live counters and sends the snapshot when it differs from the published one.
  void publish_snapshot();
  // A receiver of the published snapshots that has seen the latest one.
  SnapshotReceiver subscribe_snapshots() const;
  const api::LevelsReceiver& levels() const { return levels_rx_; }

  // Saves the persisted part of the state to "state.json" (persist.cpp). Any thread; takes the
  // persist lock itself and holds the state lock only to copy the state, not while writing.
  // A failure is logged (once per run of failures), shown as the `storage` last error and
  // marked for the publisher's retry; callers log nothing more and never fail because of it.
  // Once shutdown has saved, a save does nothing (a blocking job that outlived the engine must
  // not overwrite the file of an engine that took the directory since) and says so at debug.
  std::expected<void, api::CoreError> persist();

  // Runs `body(self, args...)` as a task on the engine runtime. Its completion answers a
  // TaskFailure when the runtime is gone or the body fails abnormally, so no caller hangs.
  template <class T, class... Params, class... Args>
  runtime::Completion<T> start_task(asio::awaitable<T> (Core::*body)(std::shared_ptr<Core>,
                                                                     Params...),
                                    Args&&... args) {
    if (handle_) return handle_->start(body, shared_from_this(), std::forward<Args>(args)...);
    auto never_run =
        runtime::make_task((this->*body)(shared_from_this(), std::forward<Args>(args)...));
    return std::move(never_run.completion);
  }

  // The engine operations behind the facade. The asynchronous ones run as tasks on the engine
  // runtime (start_task); the others on the caller's thread.
  asio::awaitable<std::expected<api::LoginOutcome, api::CoreError>> login(
      std::shared_ptr<Core> self, std::string username, std::string password,
      std::optional<std::string> radio);
  asio::awaitable<std::expected<void, api::CoreError>> logout(std::shared_ptr<Core> self);
  asio::awaitable<std::expected<void, api::CoreError>> go_on_air(std::shared_ptr<Core> self);
  asio::awaitable<std::expected<void, api::CoreError>> set_channel(std::shared_ptr<Core> self,
                                                                   std::string slug);
  asio::awaitable<std::expected<void, api::CoreError>> set_gain_db(std::shared_ptr<Core> self,
                                                                   float gain_db);
  asio::awaitable<std::expected<void, api::CoreError>> set_input_device(
      std::shared_ptr<Core> self, std::optional<std::string> device);
  asio::awaitable<std::expected<api::ConnectionTest, api::CoreError>> test_connection(
      std::shared_ptr<Core> self, api::ServerProfile profile, std::optional<std::string> password);
  void local_stop();
  std::expected<api::ServerProfile, api::CoreError> save_profile(
      api::ServerProfile profile, std::optional<std::string> password);
  std::expected<void, api::CoreError> delete_profile(const std::string& id);
  std::vector<api::ServerProfile> list_profiles() const;
  std::expected<void, api::CoreError> set_mode(api::Mode mode);
  std::expected<void, api::CoreError> set_loudness(bool enabled, float target_lufs);
  void set_manual_title(std::optional<std::string> title);
  void set_nowplaying_file(std::optional<std::filesystem::path> path);
  std::vector<api::InputDeviceInfo> list_input_devices(bool refresh);
  void pin_input_device(std::optional<std::string> device);
  static std::expected<MaintenanceGuard, api::CoreError> reserve_maintenance(
      std::shared_ptr<Core> self);

  const CoreOptions& options() const { return options_; }
  // The service's client; its requests go through call_service (service_call.hpp).
  const backend::BackendClient& backend_client() const { return backend_client_; }
  const Timing& timing() const { return timing_; }
  bool passive() const { return passive_; }
  // None for an engine made without a runtime (tests of the synchronous sections).
  const std::optional<RuntimeHandle>& handle() const { return handle_; }

  // standalone.cpp
  // Turns standalone streaming on and starts a sender per enabled MP3 profile. Takes the action
  // lock: never on a "korvale-core" worker.
  std::expected<void, api::CoreError> standalone_go_on_air();
  // While standalone streaming is on, brings the running senders in line with the profiles:
  // unchanged ones keep their connection. The caller holds the action lock.
  void sync_standalone_sinks();

  // maintenance.cpp
  // The end of a maintenance reservation; run by the guard's drop.
  void release_maintenance();

  // sinks.cpp
  // The senders of the current mode, one per stream and target (cloud) or enabled MP3 profile
  // (standalone), behind one encoder per bitrate. The callers hold the action lock.
  // Starts only when starting is still wanted and no sender runs; takes the state lock, then the
  // sinks lock; holds off system sleep even when no sender starts. The specs are built under the
  // state lock; the encoders and senders are made with no lock held and put in place under both.
  void start_sinks(bool take);
  // Signals every sender and returns without waiting: the "sink-join" thread waits for them.
  void stop_sinks();
  // Stop, then a start with the hand-over take as it stands now.
  void restart_sinks();
  // The cloud senders of the cached configuration; `no_config` without it or the password.
  // Called with the state lock held.
  std::expected<std::vector<icecast::SinkSpec>, api::CoreError> build_specs(const State& state,
                                                                            bool take) const;
  // The standalone senders: enabled MP3 profiles, numbered among all enabled profiles.
  std::vector<icecast::SinkSpec> standalone_specs(const State& state) const;
  icecast::SourceRequest profile_request(const api::ServerProfile& profile,
                                         std::string password) const;
  // Every field of the profile, the password and the rate; compared only within one run.
  static std::uint64_t profile_fingerprint(const api::ServerProfile& profile,
                                           std::string_view password, std::uint32_t sample_rate);
  // Cloud mode: the running senders, then a placeholder for every stream and target without one.
  std::vector<api::SinkStatus> sink_statuses(const State& state, bool live) const;
  // Standalone mode: one entry per enabled profile.
  static std::vector<api::SinkStatus> standalone_statuses(
      const State& state, const std::vector<api::SinkStatus>& running);

  // executor.cpp
  // Carries the actions out in order: the caller holds the action lock for the whole call.
  // Takes the state lock only around each single read or update. An empty list does nothing;
  // otherwise the snapshot is marked dirty at the end.
  void execute(const std::vector<role::Action>& actions);

  // persist.cpp
  // The publisher's retry: saves again once Timing::persist_retry has passed since the latest
  // failed save (not while stopping). True when it tried. Any thread.
  bool retry_persist(State::Instant now);
  // persist, and with `last` (shutdown's save) the end of the saves.
  std::expected<void, api::CoreError> save_state(bool last);
  // A failed state save is old enough at `now` to be tried again, and the engine is not stopping.
  bool persist_due(State::Instant now) const;

  // decide.cpp
  // The caller holds the action lock. Under the state lock: none when `login_generation` is
  // given and no longer current ("reply of a previous login dropped"), else the decider's
  // actions with the facts of now. Lines are logged after the state lock is released. The
  // caller executes the actions.
  std::optional<std::vector<role::Action>> decide(std::optional<std::uint64_t> login_generation,
                                                  const Decider& decider);
  // Decides on a reply and executes the actions under the action lock, with the state lock
  // released: nothing runs for an older login (when `login_generation` is given), for a request
  // overtaken by a local action (when `stamp`, local_action_seq as it was sent, is given and no
  // longer current) or once the engine is stopping. Blocking: from a task through run_blocking.
  Driven drive_in(std::optional<std::uint64_t> login_generation, std::optional<std::uint64_t> stamp,
                  Decider decider);
  // drive_in of reconcile for the login.
  Driven reconcile_in(std::uint64_t login_generation);
  // reconcile as a Decider, for decide.
  static role::Decision reconcile_decision(role::RoleState& role_state, const role::Facts& facts);

  // snapshot.cpp
  // The part of build_snapshot that reads the engine state: called with the state lock held,
  // takes the sinks lock and each sender's status lock inside it. Public so that the time the
  // state lock is held for a snapshot can be measured alone.
  void fill_snapshot(const State& state, api::Snapshot& snap, bool live) const;
  // The publisher's steps after a change. Takes in the audio engine's input-switch outcomes:
  // the audio error shown, the saved input following the input the processing thread holds.
  void apply_input_outcomes();
  // Wakes the heartbeat once per start of the sinks when a released hand-over awaits this
  // device's acknowledgement and a sink has connected.
  void nudge_take_ack();

  // reachability.cpp
  // The requests of the engine's flows are recorded by call_service (service_call.hpp); these
  // record an answer got otherwise. Each takes the state lock.
  // A failed service request as the engine answers it, and when a periodic caller tries again.
  struct ApiFailure {
    api::CoreError error;
    std::chrono::milliseconds retry;
  };
  // After a good reply of the service.
  void mark_reachable();
  // After a failed request made under `login_generation` (none: always current). Records the
  // failure unless that login is no longer the current one.
  ApiFailure on_api_error_in(std::optional<std::uint64_t> login_generation,
                             backend::ApiError error);
  ApiFailure on_api_error(backend::ApiError error);

  // identity.cpp
  // Installs a new device identity under the action lock; blocking (secret store). The new
  // login generation, or `on_air` / `storage`.
  std::expected<std::uint64_t, api::CoreError> replace_identity(std::string device_id,
                                                                std::string token,
                                                                api::RadioRef radio);
  // The local part of a logout, under the action lock; blocking (secret store). `remembered`
  // becomes the shown error. Fails only once the engine is stopping.
  std::expected<void, api::CoreError> forget_locally(std::optional<api::CoreError> remembered);

  // config.cpp
  // Fetches the device configuration for the login `login_generation` and takes it over, or
  // settles a not-modified reply; a reply of an older login or channel is dropped (success).
  asio::awaitable<std::expected<void, api::CoreError>> fetch_config(std::shared_ptr<Core> self,
                                                                    std::string token,
                                                                    std::uint64_t login_generation);
  // Blocking (secret store, action lock). False when a generation changed meanwhile.
  bool apply_config(backend::DeviceConfig config, std::uint64_t login_generation,
                    std::uint64_t channel_generation);
  bool settle_config(std::uint64_t login_generation, std::uint64_t channel_generation);
  // Under the caller's state lock: the configuration names `channel` (its slug, or none). A
  // pending channel it does not confirm comes back for the caller to log after the lock.
  struct ChannelMismatch {
    std::string asked;
    std::string got;
  };
  static std::optional<ChannelMismatch> confirm_config(State& state,
                                                       const std::optional<std::string>& channel);

  // control.cpp
  // Runs a mailbox command through the engine operation of the window's command of that name,
  // awaited inside the calling task. Only the control task calls it.
  asio::awaitable<std::expected<void, api::CoreError>> run_command(std::shared_ptr<Core> self,
                                                                   control::ControlCommand command);
  // changes.cpp
  // Standalone mode: carries the change's actions out at once under the action lock and answers
  // true. Otherwise changes nothing and answers false. Blocking: from a task through
  // run_blocking.
  std::expected<bool, api::CoreError> apply_locally(std::vector<role::Action> change);
  // Asks the service for a new desired gain or input (none: unchanged) and applies its answer
  // through the role state.
  asio::awaitable<std::expected<void, api::CoreError>> post_desired(
      std::shared_ptr<Core> self, std::optional<float> gain_db,
      std::optional<backend::InputChange> input);
  // titles.cpp
  // Resolves the title again (the now-playing file polled under the watcher's own lock, never
  // the state lock); true when the title or its source changed. May read a file: from a task
  // only inside a blocking section while a watcher is set.
  bool refresh_title();
  // The push pass: under the state lock and the sinks lock, starts a push task for every
  // connected sender whose connection has not had the current title yet and whose back-off is
  // over. Waits for nothing.
  void push_metadata(std::shared_ptr<Core> self);
  // The change record the senders raise; a test starts its own senders on it.
  const std::shared_ptr<api::Signals>& signals() const { return signals_; }
  // heartbeat.cpp
  // One report to the service and what goes with it for the reply.
  struct Heartbeat {
    backend::HeartbeatRequest request;
    role::HeartbeatSent sent;
  };
  // Reads the audio engine's input and levels, then under the state lock brings the hand-over
  // acknowledgement up to date and fills the report; saves afterwards when the acknowledgement
  // changed. Blocking (state save).
  Heartbeat build_heartbeat();
  // Waits until the delay has passed, the wake notification is raised or the engine stops.
  asio::awaitable<void> sleep_or_wake(std::shared_ptr<Core> self, Timing::ms delay);
  // The wait the service asked for, within the heartbeat's bounds; the default when it asked
  // for none or for something that is not a number.
  Timing::ms heartbeat_interval(std::optional<double> seconds) const;

 private:
  using Loop = asio::awaitable<void> (Core::*)(std::shared_ptr<Core>);

  // Start-up's last steps: the first publish, the resume and the engine tasks.
  void run_up();
  // Starts one periodic task of the engine and forgets it; it ends on the stop notification
  // or when it sees `stopping`.
  void spawn(std::string_view name, Loop loop);
  void resume_from_cache();

  asio::awaitable<void> publisher_loop(std::shared_ptr<Core> self);
  asio::awaitable<void> heartbeat_loop(std::shared_ptr<Core> self);
  asio::awaitable<void> title_loop(std::shared_ptr<Core> self);
  asio::awaitable<void> control_loop(std::shared_ptr<Core> self);
  asio::awaitable<void> devices_loop(std::shared_ptr<Core> self);

  void remove_snapshot_file();

  // `other` "the engine has stopped".
  static api::CoreError stopped_error();

  // Fixed parts.
  std::optional<RuntimeHandle> handle_;
  std::shared_ptr<AudioPort> audio_;
  CoreOptions options_;
  backend::BackendClient backend_client_;
  std::shared_ptr<MetadataHttp> metadata_http_;
  std::shared_ptr<const icecast::SourceTransport> transport_;
  std::shared_ptr<SnapshotChannel> snapshot_tx_;
  api::LevelsReceiver levels_rx_;
  std::shared_ptr<api::Signals> signals_;
  // Raised when the title changes or a failed metadata push may be retried.
  std::atomic<std::uint64_t> title_generation_{0};

  // Locked parts, each after its lock.
  TaskPoolMutex task_pool_mutex_;
  std::optional<EngineRuntime> runtime_
      GUARDED_BY(task_pool_mutex_);  // taken out and shut down by shutdown
  mutable StateMutex state_mutex_;
  State state_ GUARDED_BY(state_mutex_);
  SinkSet sinks_;  // behind the sinks lock
  SecretsMutex secrets_mutex_;
  // The secret store's credential store.
  secrets::SecretStore secrets_ GUARDED_BY(secrets_mutex_);
  std::optional<api::LevelsSender> levels_tx_;
  SnapshotFileMutex snapshot_file_mutex_;
  std::string snapshot_text_ GUARDED_BY(snapshot_file_mutex_);  // last written to "snapshot.json"
  std::shared_ptr<Notify> wake_;
  std::shared_ptr<Notify> stop_;
  // Rung by every mark of signals_ while the engine runs (installed by run_up).
  std::shared_ptr<ChangeBells> bells_ = std::make_shared<ChangeBells>();
  InhibitorMutex inhibitor_mutex_;
  inhibit::SleepInhibitor inhibitor_ GUARDED_BY(inhibitor_mutex_);
  LockFileMutex lock_file_mutex_;
  std::optional<LockFile> lock_file_ GUARDED_BY(lock_file_mutex_);
  std::uint32_t sample_rate_;
  ActionMutex action_mutex_;
  PersistMutex persist_mutex_;
  bool saves_ended_ GUARDED_BY(persist_mutex_) = false;  // shutdown's save was the last
  const bool passive_;
  std::atomic<bool> stopping_{false};
  // Only while the start-up resume runs; sink specs made meanwhile carry it.
  std::atomic<bool> resuming_{false};

  // Neighbours.
  std::shared_ptr<Enumerator> enumerator_;
  Timing timing_;

  // profiles.cpp
  // Writes (or, empty, removes) a profile's password in the secret store and copies the store's
  // warning into the state. Takes the secrets lock, then the state lock; never under another.
  std::expected<void, api::CoreError> store_profile_password(const std::string& id,
                                                             const std::string& password);

  // standalone.cpp
  // One source login with the request, closed at once: the server's banner, or the failure
  // sharpened by a second look at the port. Blocks; on the blocking pool.
  std::expected<std::optional<std::string>, icecast::ConnectError> try_source_login(
      icecast::SourceRequest request) const;

  // sinks.cpp
  std::string user_agent() const;  // of every source request

  // publisher.cpp
  // A change was marked: the input outcomes, the rebuild and publish, the hand-over nudge.
  void refresh_snapshot();
  // The published snapshot's compact JSON when it differs from what "snapshot.json" holds.
  std::optional<std::string> snapshot_file_text();
  // Blocking: writes "snapshot.json" under the snapshot-file lock, unless the engine stops.
  // False when the write failed (the next look tries again).
  bool write_snapshot_file(const std::string& text);

  // devices.cpp
  // The input names the sound system lists now, without formats. Blocks while it answers.
  std::vector<std::string> enumerate_input_names();
  // titles.cpp
  // One title update: its request, then the failure's rollback and back-off. Detached.
  asio::awaitable<void> push_task(std::shared_ptr<Core> self, MetadataPush push);
  // A push pass is due: the title generation moves and the title task wakes.
  void ring_title();
  // Blocking: the request of one push with the metadata client.
  std::expected<void, std::string> send_push(const MetadataPush& push) const;
  // heartbeat.cpp
  // One turn of the heartbeat task; the wait before the next one.
  asio::awaitable<Timing::ms> heartbeat_turn(std::shared_ptr<Core> self);
  // The stop notification is forwarded to the wake once, by the first wait.
  std::atomic<bool> stop_forwarded_{false};
};

}  // namespace korvale::engine
