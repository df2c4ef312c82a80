/*
 * Turns the saved file, the secrets and the caller's options into a running engine and brings back
 * what was on air before. Core::start does the work that can fail in a fixed order: address check,
 * directory lock, TLS, secrets and state, runtime, audio, HTTP clients. A failure returns an error
 * and lets the pieces built so far unwind. What was built is moved into one Parts value and one
 * State, from which the Core is made. run_up then publishes a first snapshot and, unless the
 * engine is passive, resumes streaming before it starts the remaining tasks.
 */
#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/encoder/lame.hpp"
#include "core/engine/kernel/audio_start.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/engine/tasks/control.hpp"
#include "core/engine/tasks/devices.hpp"
#include "core/engine/tasks/heartbeat.hpp"
#include "core/engine/tasks/input_outcomes.hpp"
#include "core/engine/tasks/metadata_client.hpp"
#include "core/engine/tasks/publisher.hpp"
#include "core/engine/tasks/titles.hpp"
#include "core/log/log.hpp"
#include "core/net/tls_context.hpp"
#include "core/util/scope_exit.hpp"
#include "core/util/version.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";
using Code = api::CoreError::Code;

api::CoreError other(std::string text) { return api::CoreError(Code::Other, std::move(text)); }

// What a login made under another service address gives way to: a fresh state that keeps the
// local settings and the title sources.
state::PersistedState logged_out_from(const state::PersistedState& loaded) {
  // Starting from an empty state means that a setting not carried over here falls back to its
  // default, as the input device and the gain do.
  state::PersistedState fresh;
  fresh.manual_title = loaded.manual_title;
  fresh.nowplaying_file = loaded.nowplaying_file;
  fresh.loudness = loaded.loudness;
  fresh.keep_local_settings(loaded);
  return fresh;
}

// Without a cached configuration, or without a minimum in it, no update is asked for. Parts are
// compared as numbers: a minimum of 1.2.0 lets 1.10.0 pass, while a minimum of 2 refuses 1.9.9.
// Text that is not a version, on either side, asks for nothing.
bool needs_update(const std::optional<backend::DeviceConfig>& config,
                  std::string_view app_version) {
  return config && config->min_app_version &&
         util::version_newer(*config->min_app_version, app_version);
}

// The state as the saved file and the secrets make it, before anything runs.
State initial_state(const CoreOptions& options, state::PersistedState loaded,
                    secrets::SecretStore& secrets) {
  // A file with a login but no mode is taken as cloud mode; a mode that was saved stays as it is.
  if (!loaded.mode && loaded.device_id) loaded.mode = api::Mode::Korvale;
  State state;
  // Taken before the login may be dropped below, so these values tell what the file holds, not
  // what the engine goes on with. Comparing the live role and local stop with them shows whether a
  // change still has to be saved.
  state.saved_applied_rev = loaded.role_state.applied_rev;
  state.saved_role = loaded.role_state.role;
  state.saved_local_stop = loaded.role_state.local_stop;
  // A saved login without an address also differs from the current one, so it is dropped too. The
  // current address has to be trimmed already, or a closing slash alone would log the device out.
  if (loaded.device_id && loaded.backend_url != options.backend_url) {
    log::with(log::Level::warn, kTarget,
              "cached login belongs to another backend; starting logged out",
              {{"cached", loaded.backend_url.value_or("")}, {"current", options.backend_url}});
    loaded = logged_out_from(loaded);
    // The dropped login's secrets belong to the other service.
    secrets.remove(kDeviceTokenKey);
    secrets.remove(kSourcePasswordKey);
  }
  // Done after the drop because profiles outlive it. A profile without a stored password simply
  // gets no entry in the map.
  for (const auto& profile : loaded.profiles) {
    if (auto password = secrets.get(profile_password_key(profile.id))) {
      state.profile_passwords.insert_or_assign(profile.id, std::move(*password));
    }
  }
  // Each secret is looked up only if the state left after the drop can use it, so a fresh
  // directory causes no lookups in the credential store.
  if (loaded.device_id) state.token = secrets.get(kDeviceTokenKey);
  if (loaded.config) state.source_password = secrets.get(kSourcePasswordKey);
  // The start goes on and the device id stays in the state; only the missing token makes the
  // engine count as logged out.
  if (loaded.device_id && !state.token) {
    log::warn(kTarget, "device token missing from the keychain: log in again");
  }
  state.secrets_warning = secrets.warning();
  state.update_required = needs_update(loaded.config, options.app_version);
  state.backend = api::BackendStatus::at_start(options.backend_url);
  if (loaded.nowplaying_file) state.title.watcher = new_watcher(*loaded.nowplaying_file);
  // Comes last, since the lines above still read loaded and the move empties it.
  state.persisted = std::move(loaded);
  return state;
}

}  // namespace

std::expected<std::shared_ptr<AudioPort>, std::string> start_system_audio(
    std::shared_ptr<const audio::Inputs> inputs, AudioStart start) {
  // The opener holds its own reference to the inputs, so they live as long as the audio engine may
  // still open one of them.
  audio::InputOpener opener = [inputs](const std::optional<std::string>& id, bool dev_inputs) {
    return inputs->open_input(id, dev_inputs);
  };
  auto engine = audio::AudioEngine::start(std::move(start.settings), std::move(opener),
                                          std::move(start.levels), std::move(start.signals));
  if (!engine) return std::unexpected(std::move(engine.error()));
  return std::make_shared<AudioEnginePort>(std::move(*engine));
}

std::expected<std::shared_ptr<Core>, api::CoreError> Core::start(CoreOptions options, bool passive,
                                                                 CoreDeps deps) {
  options.backend_url = trim_backend_url(options.backend_url);
  // Checked ahead of the lock, so that a refused address does not even create the data directory.
  if (auto usable = check_backend_url(options.backend_url); !usable) {
    return std::unexpected(usable.error());
  }
  // Taken before the saved state is read, so that two engines never work from the same files. An
  // error return further down gives the lock back.
  auto lock_file = acquire_lock(options.data_dir);
  if (!lock_file) return std::unexpected(lock_file.error());
  // OpenSSL needs no process-wide provider chosen: its default one loads on first use.
  auto tls = net::TlsContext::create(options.extra_ca);
  if (!tls) return std::unexpected(other(tls.error()));

  // The keychain gets a limited time to answer. Past it the secrets go to a file, and the warning
  // about that is kept in the state for the snapshot.
  auto secrets = secrets::SecretStore::open(options.data_dir, deps.keyring, deps.timing.keychain);
  State state = initial_state(options, state::PersistedState::load(options.data_dir), secrets);
  if (state.secrets_warning) log::warn(kTarget, "{}", *state.secrets_warning);

  auto engine_runtime = EngineRuntime::create(
      runtime::RuntimeOptions{.name = std::string(kWorkerName), .workers = kWorkers});
  if (!engine_runtime) {
    return std::unexpected(other(fmt::format("runtime: {}", engine_runtime.error())));
  }
  auto signals = std::make_shared<api::Signals>();
  // A reference into state: it may not be used after state is moved into the Core below.
  const auto& saved = state.persisted;
  const std::uint32_t sample_rate = saved.config ? saved.config->audio.sample_rate : 44100;
  auto [levels_tx, levels_rx] = api::make_levels_channel();

  std::shared_ptr<const audio::Inputs> system_inputs;
  // The system's inputs serve two uses, listing devices and the default audio start. Where the
  // pointer stays null, neither use is reached below.
  if (!deps.enumerator || (!passive && !deps.start_audio)) {
    system_inputs = audio::default_inputs();
  }
  std::shared_ptr<AudioPort> audio;
  std::optional<api::LevelsSender> kept_levels;
  // A passive engine has no audio engine to own the sender. Keeping it in the core holds the
  // levels channel open, so readers go on seeing its first value.
  if (passive) {
    kept_levels.emplace(std::move(levels_tx));
  } else {
    AudioStart start{audio::EngineSettings{saved.input_device, saved.loudness, saved.gain_db,
                                           sample_rate, options.dev_inputs},
                     std::move(levels_tx), signals};
    auto started = deps.start_audio ? deps.start_audio(std::move(start))
                                    : start_system_audio(system_inputs, std::move(start));
    if (!started) return std::unexpected(other(fmt::format("audio: {}", started.error())));
    audio = std::move(*started);
  }
  // A start that fails after the audio engine started shuts it down again.
  util::ScopeExit undo_audio([audio] {
    // The pointer is null in a passive engine, which has nothing to undo.
    if (audio) audio->shutdown();
  });

  const std::string user_agent = fmt::format("KorvaleBroadcaster/{}", options.app_version);
  auto client =
      backend::BackendClient::create(options.backend_url, user_agent, *tls,
                                     net::HttpTimeouts{.connect = deps.timing.backend_connect,
                                                       .request = deps.timing.backend_request});
  if (!client) return std::unexpected(other(client.error()));
  // The caller's client is wrapped as a success even when it is null; the null case is replaced
  // right below, and its failure goes through the same check.
  std::expected<std::shared_ptr<MetadataHttp>, std::string> metadata_http = deps.metadata_http;
  if (!deps.metadata_http) {
    metadata_http =
        make_metadata_http(user_agent, tls->http_config(), deps.timing.metadata_connect);
  }
  if (!metadata_http) return std::unexpected(other(metadata_http.error()));
  auto transport = std::make_shared<const icecast::SourceTransport>(tls->icecast_config());

  // Options are copied, not moved, because the log line below still reads them. The transport is
  // copied as well: the sender factory shares it.
  Parts parts{
      .runtime = std::move(*engine_runtime),
      .audio = audio,
      .options = options,
      .backend_client = std::move(*client),
      .metadata_http = std::move(*metadata_http),
      .transport = transport,
      .snapshot_tx = std::make_shared<SnapshotChannel>(api::Snapshot{}),
      .levels_rx = std::move(levels_rx),
      .levels_tx = std::move(kept_levels),
      .signals = std::move(signals),
      .wake = std::make_shared<Notify>(),
      .stop = std::make_shared<Notify>(),
      .sink_factory = deps.sink_factory ? std::move(deps.sink_factory)
                                        : std::make_shared<SenderFactory>(transport),
      .encoder_factory = deps.encoder_factory ? std::move(deps.encoder_factory)
                                              : std::make_shared<LameEncoderFactory>(),
      .enumerator = deps.enumerator ? std::move(deps.enumerator)
                                    : std::make_shared<InputsEnumerator>(system_inputs),
      .secrets = std::move(secrets),
      .inhibit = std::move(deps.inhibit),
      .lock_file = std::move(*lock_file),
      .sample_rate = sample_rate,
      .passive = passive,
      .timing = deps.timing,
  };
  auto core = std::make_shared<Core>(std::move(parts), std::move(state));
  // Dismissed only once the core exists and owns the audio engine; left armed, the guard would
  // stop the audio under a running core on return.
  undo_audio.dismiss();
  log::with(log::Level::info, kTarget, "core started",
            {{"version", options.app_version},
             {"backend", options.backend_url},
             {"data_dir", options.data_dir.string()},
             {"passive", passive ? "true" : "false"},
             {"lame", encoder::lame_version()}});
  // Kept out of the constructor because run_up calls shared_from_this, which works only once a
  // shared pointer owns the core.
  core->run_up();
  return core;
}

void Core::spawn(std::string_view name, asio::awaitable<void> task) {
  // Without a runtime handle the task is dropped before it has begun, and no log line claims that
  // it started.
  if (!handle_) return;
  log::with(log::Level::debug, kTarget, "task started", {{"task", std::string(name)}});
  handle_->spawn(std::move(task));
}

void Core::run_up() {
  const auto self = shared_from_this();
  signals_->listen(bells_);
  // Published directly instead of waiting for the publisher task, so that a subscriber finds real
  // contents as soon as start returns, not the empty snapshot the channel was made with.
  publish_snapshot(*this);
  spawn("publisher", SnapshotPublisher::run(publisher_, self));
  if (passive_) return;
  // Comes before the tasks below are spawned, so that they begin with the resume already decided
  // and handed to execute.
  resume_from_cache();
  spawn("heartbeat", Heartbeat::run(self));
  spawn("title", TitleTask::run(self));
  spawn("control", ControlMailbox::run(self));
  spawn("input devices", InputDevices::run(self));
  // Beside the input devices: the outcomes of the input switches, taken into the state.
  if (handle_ && audio_) handle_->spawn(InputOutcomes::run(self));
}

void Core::resume_from_cache() {
  // Standalone streaming resumes as it was left; in cloud mode the role state reconciles with
  // what the cached state allows now (a local stop saved with the role on air ends the air).
  auto actions = with_state([&](State& s) -> std::vector<role::Action> {
    // The actions are only chosen inside with_state; they are carried out after it has returned,
    // under the action mutex.
    if (s.standalone()) {
      if (s.persisted.standalone.on_air) return {role::StartSinks{false}};
      return {};
    }
    // The qualified name is needed: a plain facts here would mean the variable being declared.
    const auto facts = engine::facts(*this, s);
    return s.persisted.role_state.reconcile(facts);
  });
  // The actions may be of other kinds or none at all, so the log line is written only when sinks
  // are really to be started.
  const bool starts = std::ranges::any_of(
      actions, [](const role::Action& a) { return std::holds_alternative<role::StartSinks>(a); });
  if (starts) log::info(kTarget, "resuming on air from the cached state");
  resuming_.store(true, std::memory_order_release);
  {
    // The inner block gives the action mutex back before resuming_ is cleared, so the flag covers
    // the whole time the actions run.
    auto action = util::lock(action_mutex_);
    execute(*this, actions);
  }
  resuming_.store(false, std::memory_order_release);
}

}  // namespace korvale::engine
