#pragma once
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/api/core_error.hpp"
#include "core/api/role.hpp"
#include "core/engine/core_deps.hpp"
#include "core/engine/core_options.hpp"
#include "core/engine/kernel/change_bells.hpp"
#include "core/engine/kernel/core_parts.hpp"
#include "core/engine/kernel/inhibitor.hpp"
#include "core/engine/kernel/lock_file.hpp"
#include "core/engine/kernel/locks.hpp"
#include "core/engine/kernel/persist.hpp"
#include "core/engine/kernel/secrets.hpp"
#include "core/engine/kernel/state.hpp"
#include "core/engine/sinks/sink_set.hpp"
#include "core/engine/timing.hpp"
#include "core/runtime/completion.hpp"
#include "core/util/lock.hpp"

namespace korvale::engine {

class SnapshotPublisher;

// The one engine object of a process, shared by the facade and every engine task: its fixed
// parts and neighbours, the state, and the parts behind locks of their own (see locks.hpp for
// their order). What the engine does lives beside it: flows/ (the operations), tasks/ (what runs
// on its own), sinks/ (the senders) and the kernel's functions (execute, persist, the snapshot).
// Any thread may call the queries; none of them waits for the network.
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

  // Runs `f` on the state under the state lock; `f` must neither wait nor take the action or
  // persist lock.
  template <class F>
  decltype(auto) with_state(F&& f);
  template <class F>
  decltype(auto) with_state(F&& f) const;
  // Runs `f`, a decision and its actions, under the action lock, so that it never interleaves
  // with another one or with shutdown. Once the engine is stopping `f` does not run and the
  // answer is `other` "the engine has stopped". Never on a "korvale-core" worker: the lock may
  // be held for the length of a shutdown.
  template <class F>
  auto with_action(F&& f) -> std::expected<std::invoke_result_t<F&>, api::CoreError>;
  // Runs the coroutine `body(self, args...)` (a flow, flows/) as a task on the engine runtime.
  // Its completion answers a TaskFailure when the runtime is gone or the body fails abnormally,
  // so no caller hangs.
  template <class T, class... Params, class... Args>
  runtime::Completion<T> start_task(asio::awaitable<T> (*body)(std::shared_ptr<Core>, Params...),
                                    Args&&... args);

  // Both take the state lock.
  bool busy() const;
  api::Role role() const;
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // `other` "the engine has stopped".
  static api::CoreError stopped_error();
  // Every change of visible state ends here; the publisher clears the flag.
  void mark_dirty() { signals_->mark_dirty(); }

  // The parts behind locks of their own: the secret store, the hold on system sleep, the
  // running senders (start_stop.hpp starts and stops them) and the persist lock (persist.hpp).
  Secrets& secrets() { return secrets_; }
  Inhibitor& inhibitor() { return inhibitor_; }
  SinkSet& sinks() { return sinks_; }
  const SinkSet& sinks() const { return sinks_; }
  Saves& saves() { return saves_; }

  // Fixed parts and neighbours.
  const CoreOptions& options() const { return options_; }
  const Timing& timing() const { return timing_; }
  bool passive() const { return passive_; }
  std::uint32_t sample_rate() const { return sample_rate_; }  // the engine rate
  // None for an engine made without a runtime (tests of the synchronous sections).
  const std::optional<RuntimeHandle>& handle() const { return handle_; }
  // While the start-up resume runs: sink specs made meanwhile carry it.
  bool resuming() const { return resuming_.load(std::memory_order_acquire); }
  // The published snapshots (snapshot.hpp builds them) and the meters' levels.
  SnapshotChannel& snapshots() const { return *snapshot_tx_; }
  const api::LevelsReceiver& levels() const { return levels_rx_; }
  // The change record the senders raise, and the bells every mark rings (one per waiting task).
  const std::shared_ptr<api::Signals>& signals() const { return signals_; }
  ChangeBells& bells() const { return *bells_; }
  // Cuts the heartbeat's wait short; signalled once by shutdown.
  const std::shared_ptr<Notify>& wake() const { return wake_; }
  const std::shared_ptr<Notify>& stop_notify() const { return stop_; }
  // The audio engine; none for a passive engine.
  const std::shared_ptr<AudioPort>& audio() const { return audio_; }
  // The service's client; its requests go through call_service (service_call.hpp).
  const backend::BackendClient& backend_client() const { return backend_client_; }
  MetadataHttp& metadata_http() const { return *metadata_http_; }            // the title pushes
  const icecast::SourceTransport& transport() const { return *transport_; }  // connection tests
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
  Secrets secrets_;
  std::optional<api::LevelsSender> levels_tx_;
  // Keeps "snapshot.json"; removes it at shutdown.
  std::shared_ptr<SnapshotPublisher> publisher_;
  std::shared_ptr<Notify> wake_;
  std::shared_ptr<Notify> stop_;
  // Rung by every mark of signals_ while the engine runs (installed by run_up).
  std::shared_ptr<ChangeBells> bells_ = std::make_shared<ChangeBells>();
  Inhibitor inhibitor_;
  LockFileMutex lock_file_mutex_;
  std::optional<LockFile> lock_file_ GUARDED_BY(lock_file_mutex_);
  std::uint32_t sample_rate_;
  ActionMutex action_mutex_;
  Saves saves_;
  const bool passive_;
  std::atomic<bool> stopping_{false};
  // Only while the start-up resume runs; sink specs made meanwhile carry it.
  std::atomic<bool> resuming_{false};

  // Neighbours.
  std::shared_ptr<Enumerator> enumerator_;
  Timing timing_;
};

template <class F>
decltype(auto) Core::with_state(F&& f) {
  auto guard = util::lock(state_mutex_);
  return std::forward<F>(f)(state_);
}

template <class F>
decltype(auto) Core::with_state(F&& f) const {
  auto guard = util::lock(state_mutex_);
  return std::forward<F>(f)(std::as_const(state_));
}

template <class F>
auto Core::with_action(F&& f) -> std::expected<std::invoke_result_t<F&>, api::CoreError> {
  auto guard = util::lock(action_mutex_);
  if (stopping()) return std::unexpected(stopped_error());
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    return {};
  } else {
    return f();
  }
}

template <class T, class... Params, class... Args>
runtime::Completion<T> Core::start_task(asio::awaitable<T> (*body)(std::shared_ptr<Core>,
                                                                   Params...),
                                        Args&&... args) {
  auto task = body(shared_from_this(), std::forward<Args>(args)...);
  if (handle_) return handle_->start(std::move(task));
  auto never_run = runtime::make_task(std::move(task));
  return std::move(never_run.completion);
}

}  // namespace korvale::engine
