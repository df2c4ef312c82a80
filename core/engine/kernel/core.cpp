/*
 * Builds the engine object out of its parts and answers the short questions about its state.
 * Nothing starts here: the constructor only takes ownership and fills in what the parts leave out.
 */
#include "core/engine/kernel/core.hpp"

#include "core/engine/tasks/publisher.hpp"

namespace korvale::engine {
namespace {

// Moves the given store out, or opens one on the data directory when there is none.
secrets::SecretStore store_or_file(std::optional<secrets::SecretStore>& given,
                                   const std::filesystem::path& data_dir) {
  if (given) return std::move(*given);
  return secrets::SecretStore::open(data_dir, nullptr);
}

}  // namespace

// Members are initialised in the order the class declares them, and some steps depend on it:
// `handle_` is read from the runtime before `runtime_` takes that away, `sinks_` shares the
// `signals_` already moved in, and `secrets_` reads the directory from `options_`, as
// `parts.options` is moved from by then. A missing snapshot channel, wake or stop notification is
// replaced by a fresh one.
Core::Core(Parts parts, State state)
    : handle_(parts.runtime ? std::optional(parts.runtime->handle()) : std::nullopt),
      audio_(std::move(parts.audio)),
      options_(std::move(parts.options)),
      backend_client_(std::move(parts.backend_client)),
      metadata_http_(std::move(parts.metadata_http)),
      transport_(std::move(parts.transport)),
      snapshot_tx_(parts.snapshot_tx ? std::move(parts.snapshot_tx)
                                     : std::make_shared<SnapshotChannel>(api::Snapshot{})),
      levels_rx_(std::move(parts.levels_rx)),
      signals_(std::move(parts.signals)),
      runtime_(std::move(parts.runtime)),
      state_(std::move(state)),
      sinks_(std::move(parts.sink_factory), std::move(parts.encoder_factory), signals_,
             parts.sample_rate, parts.timing.sink_join),
      secrets_(store_or_file(parts.secrets, options_.data_dir)),
      levels_tx_(std::move(parts.levels_tx)),
      publisher_(std::make_shared<SnapshotPublisher>()),
      wake_(parts.wake ? std::move(parts.wake) : std::make_shared<Notify>()),
      stop_(parts.stop ? std::move(parts.stop) : std::make_shared<Notify>()),
      inhibitor_(std::move(parts.inhibit), parts.timing.inhibitor_release),
      lock_file_(std::move(parts.lock_file)),
      sample_rate_(parts.sample_rate),
      passive_(parts.passive),
      enumerator_(std::move(parts.enumerator)),
      timing_(parts.timing) {}

bool Core::busy() const {
  return with_state([](const State& s) { return s.busy(); });
}

api::Role Core::role() const {
  return with_state([](const State& s) { return s.role(); });
}

api::CoreError Core::stopped_error() {
  return api::CoreError(api::CoreError::Code::Other, "the engine has stopped");
}

}  // namespace korvale::engine
