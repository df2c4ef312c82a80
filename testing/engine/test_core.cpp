/*
 * Builds an engine core directly from its parts, with fakes wherever the test gives no real
 * neighbour. make_test_core settles the options first, derives the service client and the secret
 * store from them, then moves everything into the core. The returned struct shares its fakes with
 * that core, so a test can steer and inspect what the engine is using. A TLS context, client or
 * runtime that cannot be made ends in std::runtime_error.
 */
#include "testing/engine/test_core.hpp"

#include <stdexcept>

#include "core/net/tls_context.hpp"

namespace korvale::testkit {
namespace {

// One context serves the whole process and is built on the first call. If the lambda throws, the
// static stays uninitialised and the next call tries again.
const net::TlsContext& tls() {
  static const net::TlsContext context = [] {
    auto made = net::TlsContext::create(std::nullopt);
    if (!made) throw std::runtime_error(made.error());
    return std::move(*made);
  }();
  return context;
}

engine::CoreOptions test_options() {
  return {.backend_url = "http://127.0.0.1:9",
          // Below a device file: not even root can create it, so nothing is ever written.
          .data_dir = "/dev/null/korvale-test",
          .app_version = "1.0.0",
          .os = "linux test",
          .device_name = "test-device",
          .extra_ca = std::nullopt,
          .dev_inputs = false};
}

}  // namespace

TestCore make_test_core(engine::State state, TestCoreOptions options) {
  TestCore t;
  t.signals = std::make_shared<api::Signals>();
  // A passive core gets no fake, so its audio part stays null unless the test passes a port.
  if (!options.passive && !options.audio) t.audio = std::make_shared<FakeAudioPort>();
  if (!options.sink_factory) t.sinks = std::make_shared<FakeSinkFactory>();
  if (!options.encoder_factory) t.encoders = std::make_shared<FakeEncoderFactory>();
  t.inputs = std::make_shared<CountingEnumerator>();
  t.keyring = std::make_shared<FakeKeyring>();
  t.inhibit = std::make_shared<FakeInhibitBackend>();
  t.wake = std::make_shared<engine::Notify>();
  t.stop = std::make_shared<engine::Notify>();
  auto core_options = test_options();
  // Overrides must be in place before the client and the store are made, since both read
  // core_options.
  if (options.data_dir) core_options.data_dir = *options.data_dir;
  if (options.backend_url) core_options.backend_url = *options.backend_url;
  auto client =
      backend::BackendClient::create(core_options.backend_url, "KorvaleBroadcaster/test", tls());
  if (!client) throw std::runtime_error(client.error());
  auto [levels_tx, levels_rx] = api::make_levels_channel();
  std::optional<api::LevelsSender> kept_levels;
  // Only a passive core is given the sending end; otherwise it is destroyed when this function
  // returns.
  if (options.passive) kept_levels.emplace(std::move(levels_tx));

  // Opened before core_options is moved into the parts, because it still needs data_dir.
  auto store =
      secrets::SecretStore::open(core_options.data_dir, t.keyring, options.timing.keychain);
  std::optional<engine::EngineRuntime> engine_runtime;
  if (options.runtime) {
    auto made = engine::EngineRuntime::create(runtime::RuntimeOptions{
        .name = std::string(engine::kWorkerName), .workers = engine::kWorkers});
    if (!made) throw std::runtime_error(made.error());
    engine_runtime.emplace(std::move(*made));
  }
  engine::Core::Parts parts{
      .runtime = std::move(engine_runtime),
      .audio = options.audio ? options.audio : t.audio,
      .options = std::move(core_options),
      .backend_client = std::move(*client),
      .metadata_http = nullptr,
      .transport = std::make_shared<const icecast::SourceTransport>(tls().icecast_config()),
      .snapshot_tx = nullptr,
      .levels_rx = std::move(levels_rx),
      .levels_tx = std::move(kept_levels),
      .signals = t.signals,
      .wake = t.wake,
      .stop = t.stop,
      .sink_factory = options.sink_factory ? options.sink_factory : t.sinks,
      .encoder_factory = options.encoder_factory ? options.encoder_factory : t.encoders,
      .enumerator = t.inputs,
      .secrets = std::move(store),
      .inhibit = t.inhibit,
      .lock_file = std::nullopt,
      .sample_rate = 44100,
      .passive = options.passive,
      .timing = options.timing,
  };
  t.core = std::make_shared<engine::Core>(std::move(parts), std::move(state));
  return t;
}

}  // namespace korvale::testkit
