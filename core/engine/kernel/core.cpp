#include "core/engine/kernel/core.hpp"

#include "core/engine/tasks/publisher.hpp"

namespace korvale::engine {
namespace {

secrets::SecretStore store_or_file(std::optional<secrets::SecretStore>& given,
                                   const std::filesystem::path& data_dir) {
  if (given) return std::move(*given);
  return secrets::SecretStore::open(data_dir, nullptr);
}

}  // namespace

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

role::Facts Core::facts(const State& state) const {
  role::Facts facts;
  {
    auto guard = util::lock(sinks_.mutex());
    facts.sinks_running = !sinks_.senders().empty();
    for (const auto& sink : sinks_.senders()) facts.connected_sinks += sink->is_connected() ? 1 : 0;
  }
  const auto& saved = state.persisted;
  facts.update_required = state.update_required;
  facts.can_stream = !passive_ && state.token && saved.config && state.source_password &&
                     !state.config_stale && !saved.channel_pending && !state.channel_switching;
  facts.maintenance = state.maintenance;
  facts.role_unsaved = saved.role_state.role != state.saved_role ||
                       saved.role_state.local_stop != state.saved_local_stop;
  return facts;
}

Core::SecretWrite Core::secrets_set(std::string_view key, std::string_view value) {
  auto guard = util::lock(secrets_mutex_);
  auto result = secrets_.set(key, value);
  return SecretWrite{std::move(result), secrets_.warning()};
}

void Core::take_inhibitor() {
  auto guard = util::lock(inhibitor_mutex_);
  inhibitor_.acquire();
}

void Core::release_inhibitor() {
  auto guard = util::lock(inhibitor_mutex_);
  inhibitor_.release();
}

api::CoreError Core::stopped_error() {
  return api::CoreError(api::CoreError::Code::Other, "the engine has stopped");
}

}  // namespace korvale::engine
