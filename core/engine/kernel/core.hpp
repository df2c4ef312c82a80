#pragma once
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/api/core_error.hpp"
#include "core/api/role.hpp"
#include "core/api/snapshot.hpp"
#include "core/engine/core_deps.hpp"
#include "core/engine/core_options.hpp"
#include "core/engine/kernel/change_bells.hpp"
#include "core/engine/kernel/core_parts.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/lock_file.hpp"
#include "core/engine/kernel/locks.hpp"
#include "core/engine/kernel/state.hpp"
#include "core/engine/sinks/sink_set.hpp"
#include "core/engine/timing.hpp"
#include "core/inhibit/sleep_inhibitor.hpp"
#include "core/role/action.hpp"
#include "core/role/facts.hpp"
#include "core/runtime/completion.hpp"
#include "core/util/lock.hpp"

namespace korvale::engine {

class SnapshotPublisher;

// Written by the publisher for other processes, removed at shutdown.
inline constexpr std::string_view kSnapshotFileName = "snapshot.json";
// The snapshot is written by this program; a larger file at its place is not one of ours.
inline constexpr std::size_t kMaxSnapshotFileBytes = 4 * 1024 * 1024;
// The engine runtime's workers.
inline constexpr std::string_view kWorkerName = "korvale-core";
inline constexpr std::size_t kWorkers = 2;

// `core_step<&f>` calls `f(*core, args...)` for a pointer `core`: the form of a flow's blocking
// step for run_blocking, whose bound pointer keeps the engine alive until the step ends.
template <auto F>
inline constexpr auto core_step = [](const auto& core, auto&... args) { return F(*core, args...); };

// The one engine object of a process, shared by the facade and every engine task. Its fixed
// parts are set once when it is made; the mutable parts sit behind the engine's locks (see
// locks.hpp for their order). Any thread may call the queries; none of them waits for the
// network.
class Core : public std::enable_shared_from_this<Core> {
 public:
  using Parts = CoreParts;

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
  // `other` "the engine has stopped".
  static api::CoreError stopped_error();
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
  // The sending end of the published snapshots (the publisher's).
  SnapshotChannel& snapshots() const { return *snapshot_tx_; }
  const api::LevelsReceiver& levels() const { return levels_rx_; }

  // Saves the persisted part of the state to "state.json" (persist.cpp). Any thread; takes the
  // persist lock itself and holds the state lock only to copy the state, not while writing.
  // A failure is logged (once per run of failures), shown as the `storage` last error and
  // marked for the publisher's retry; callers log nothing more and never fail because of it.
  // Once shutdown has saved, a save does nothing (a blocking job that outlived the engine must
  // not overwrite the file of an engine that took the directory since) and says so at debug.
  std::expected<void, api::CoreError> persist();

  // Runs the coroutine `body(self, args...)` (a flow, flows/) as a task on the engine runtime.
  // Its completion answers a TaskFailure when the runtime is gone or the body fails abnormally,
  // so no caller hangs.
  template <class T, class... Params, class... Args>
  runtime::Completion<T> start_task(asio::awaitable<T> (*body)(std::shared_ptr<Core>, Params...),
                                    Args&&... args) {
    auto task = body(shared_from_this(), std::forward<Args>(args)...);
    if (handle_) return handle_->start(std::move(task));
    auto never_run = runtime::make_task(std::move(task));
    return std::move(never_run.completion);
  }

  const CoreOptions& options() const { return options_; }
  // The service's client; its requests go through call_service (service_call.hpp).
  const backend::BackendClient& backend_client() const { return backend_client_; }
  const Timing& timing() const { return timing_; }
  bool passive() const { return passive_; }
  // The engine rate.
  std::uint32_t sample_rate() const { return sample_rate_; }
  // While the start-up resume runs: sink specs made meanwhile carry it.
  bool resuming() const { return resuming_.load(std::memory_order_acquire); }
  // The requests of the title pushes.
  MetadataHttp& metadata_http() const { return *metadata_http_; }
  // The connection of the connection tests.
  const icecast::SourceTransport& transport() const { return *transport_; }
  // None for an engine made without a runtime (tests of the synchronous sections).
  const std::optional<RuntimeHandle>& handle() const { return handle_; }

  // sinks/start_stop.cpp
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

  // snapshot.cpp
  // The part of build_snapshot that reads the engine state: called with the state lock held,
  // takes the sinks lock and each sender's status lock inside it. Public so that the time the
  // state lock is held for a snapshot can be measured alone.
  void fill_snapshot(const State& state, api::Snapshot& snap, bool live) const;

  // The change record the senders raise; a test starts its own senders on it.
  const std::shared_ptr<api::Signals>& signals() const { return signals_; }
  // The bells every mark rings, one per task that waits for a change.
  ChangeBells& bells() const { return *bells_; }
  // The audio engine; none for a passive engine.
  const std::shared_ptr<AudioPort>& audio() const { return audio_; }
  // Cuts the heartbeat's wait short.
  Notify& wake() const { return *wake_; }
  const std::shared_ptr<Notify>& wake_notify() const { return wake_; }
  // Signalled once by shutdown.
  const std::shared_ptr<Notify>& stop_notify() const { return stop_; }
  // Lists the selectable inputs; blocks while the sound system answers.
  Enumerator& enumerator() const { return *enumerator_; }

 private:
  // Start-up's last steps: the first publish, the resume and the engine tasks.
  void run_up();
  // Starts one periodic task of the engine and forgets it; it ends on the stop notification
  // or when it sees `stopping`.
  void spawn(std::string_view name, asio::awaitable<void> task);
  void resume_from_cache();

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
  // Keeps "snapshot.json"; removes it at shutdown.
  std::shared_ptr<SnapshotPublisher> publisher_;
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
};

}  // namespace korvale::engine
