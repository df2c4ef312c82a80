#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/role.hpp"
#include "core/api/signals.hpp"
#include "core/audio/levels_channel.hpp"
#include "core/backend/backend_client.hpp"
#include "core/engine/audio_port.hpp"
#include "core/engine/core_options.hpp"
#include "core/engine/encoder_factory.hpp"
#include "core/engine/enumerator.hpp"
#include "core/engine/facts.hpp"
#include "core/engine/inhibit_backend.hpp"
#include "core/engine/keyring.hpp"
#include "core/engine/lock_file.hpp"
#include "core/engine/locks.hpp"
#include "core/engine/metadata_http.hpp"
#include "core/engine/runtime_types.hpp"
#include "core/engine/sink_factory.hpp"
#include "core/engine/state.hpp"
#include "core/engine/timing.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/lock.hpp"

namespace korvale::engine {

// The one engine object of a process, shared by the facade and every engine task. Its fixed
// parts are set once when it is made; the mutable parts sit behind the engine's locks (see
// locks.hpp for their order). Any thread may call the queries; none of them waits for the
// network.
class Core {
 public:
  // The fixed parts of a running engine and the neighbours it talks to.
  struct Parts {
    RuntimeHandle runtime;             // spawns the engine tasks
    std::shared_ptr<AudioPort> audio;  // none for a passive engine
    CoreOptions options;
    backend::BackendClient backend_client;
    std::shared_ptr<MetadataHttp> metadata_http;
    std::shared_ptr<const icecast::SourceTransport> transport;  // of connection tests
    std::shared_ptr<SnapshotChannel> snapshot_tx;
    audio::LevelsReceiver levels_rx;
    std::optional<audio::LevelsSender> levels_tx;  // kept while no audio engine owns it
    std::shared_ptr<api::Signals> signals;
    std::shared_ptr<Notify> wake;  // cuts the heartbeat's wait short
    std::shared_ptr<Notify> stop;  // signalled once by shutdown
    std::shared_ptr<SinkFactory> sink_factory;
    std::shared_ptr<EncoderFactory> encoder_factory;
    std::shared_ptr<Enumerator> enumerator;
    std::shared_ptr<Keyring> keyring;  // of the secret store
    std::shared_ptr<InhibitBackend> inhibit;
    std::optional<LockFile> lock_file;
    std::uint32_t sample_rate = 44100;  // the engine rate
    bool passive = false;
    Timing timing;
  };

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
  Facts facts(const State& state) const;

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
  // Runs `f` on the running sink list under the sinks lock.
  template <class F>
  decltype(auto) with_sinks(F&& f) {
    auto guard = util::lock(sinks_mutex_);
    return std::forward<F>(f)(sinks_);
  }

  const CoreOptions& options() const { return options_; }
  const Timing& timing() const { return timing_; }
  bool passive() const { return passive_; }

 private:
  // Fixed parts.
  RuntimeHandle handle_;
  std::shared_ptr<AudioPort> audio_;
  CoreOptions options_;
  backend::BackendClient backend_client_;
  std::shared_ptr<MetadataHttp> metadata_http_;
  std::shared_ptr<const icecast::SourceTransport> transport_;
  std::shared_ptr<SnapshotChannel> snapshot_tx_;
  audio::LevelsReceiver levels_rx_;
  std::shared_ptr<api::Signals> signals_;
  // Raised when the title changes or a failed metadata push may be retried.
  std::atomic<std::uint64_t> title_generation_{0};

  // Locked parts, each after its lock.
  TaskPoolMutex task_pool_mutex_;
  RuntimeHandle runtime_;  // taken out and shut down by shutdown
  mutable StateMutex state_mutex_;
  State state_;
  mutable SinksMutex sinks_mutex_;
  std::vector<SinkPtr> sinks_;
  SecretsMutex secrets_mutex_;
  std::shared_ptr<Keyring> secrets_;  // the secret store's credential store
  std::optional<audio::LevelsSender> levels_tx_;
  SnapshotFileMutex snapshot_file_mutex_;
  std::string snapshot_text_;  // last written to "snapshot.json"
  std::shared_ptr<Notify> wake_;
  std::shared_ptr<Notify> stop_;
  InhibitorMutex inhibitor_mutex_;
  std::shared_ptr<InhibitBackend> inhibitor_;  // the sleep inhibitor's backend
  LockFileMutex lock_file_mutex_;
  std::optional<LockFile> lock_file_;
  std::uint32_t sample_rate_;
  ActionMutex action_mutex_;
  PersistMutex persist_mutex_;
  const bool passive_;
  std::atomic<bool> stopping_{false};
  // Only while the start-up resume runs; sink specs made meanwhile carry it.
  std::atomic<bool> resuming_{false};

  // Neighbours.
  std::shared_ptr<SinkFactory> sink_factory_;
  std::shared_ptr<EncoderFactory> encoder_factory_;
  std::shared_ptr<Enumerator> enumerator_;
  Timing timing_;
};

}  // namespace korvale::engine
