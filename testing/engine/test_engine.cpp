/*
 * Supplies the fakes and start options for tests that start an engine for real. make_engine_fakes
 * builds the set, and deps() passes those same objects to the engine, so the test keeps a handle
 * on everything the engine talks to.
 */
#include "testing/engine/test_engine.hpp"

namespace korvale::testkit {

// A test that wants other timings sets the timing field before this call, which reads it.
engine::CoreDeps EngineFakes::deps() const {
  return engine::CoreDeps{.start_audio = FakeAudioPort::starter(audio),
                          .enumerator = inputs,
                          .sink_factory = sinks,
                          .encoder_factory = encoders,
                          .keyring = keyring,
                          .inhibit = inhibit,
                          .metadata_http = nullptr,
                          .timing = timing};
}

EngineFakes make_engine_fakes() {
  EngineFakes fakes;
  fakes.events = std::make_shared<EventLog>();
  fakes.audio = std::make_shared<FakeAudioPort>();
  // The senders get this same log below, so the order of audio and sender events can be compared.
  fakes.audio->set_events(fakes.events);
  fakes.sinks = std::make_shared<FakeSinkFactory>();
  fakes.sinks->set_events(fakes.events);
  fakes.encoders = std::make_shared<FakeEncoderFactory>();
  fakes.inputs = std::make_shared<CountingEnumerator>();
  fakes.keyring = std::make_shared<FakeKeyring>();
  fakes.inhibit = std::make_shared<FakeInhibitBackend>();
  return fakes;
}

engine::CoreOptions engine_options(const std::filesystem::path& data_dir) {
  return {.backend_url = "http://127.0.0.1:9",
          .data_dir = data_dir,
          .app_version = "1.4.0",
          .os = "linux test",
          .device_name = "studio-pc",
          .extra_ca = std::nullopt,
          .dev_inputs = false};
}

}  // namespace korvale::testkit
