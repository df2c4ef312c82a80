#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/kernel/core.hpp"
#include "testing/engine/counting_enumerator.hpp"
#include "testing/engine/fake_audio_port.hpp"
#include "testing/engine/fake_encoder_factory.hpp"
#include "testing/engine/fake_sinks.hpp"
#include "testing/inhibit/fake_inhibit_backend.hpp"
#include "testing/keyring/fake_keyring.hpp"

namespace korvale::testkit {

// An engine object over fakes, without lock file or start-up and, unless asked for, without
// runtime: for tests of the engine's own sections. Unless told otherwise its service client
// points at a loopback port where nothing listens.
struct TestCore {
  std::shared_ptr<api::Signals> signals;
  std::shared_ptr<FakeAudioPort> audio;          // none for a passive engine or a real audio engine
  std::shared_ptr<FakeSinkFactory> sinks;        // none for real senders
  std::shared_ptr<FakeEncoderFactory> encoders;  // none for real encoders
  std::shared_ptr<CountingEnumerator> inputs;
  std::shared_ptr<FakeKeyring> keyring;
  std::shared_ptr<FakeInhibitBackend> inhibit;
  std::shared_ptr<engine::Notify> wake;  // the engine's wake notification
  std::shared_ptr<engine::Notify> stop;  // the engine's stop notification
  std::shared_ptr<engine::Core> core;
};

struct TestCoreOptions {
  bool passive = false;
  // Where "state.json", "secrets.json" and "snapshot.json" go; none: a directory that does not
  // exist, so nothing can be written.
  std::optional<std::filesystem::path> data_dir{};
  engine::Timing timing{};
  // Real neighbours in place of the fakes; the fake's field of TestCore is then none.
  std::shared_ptr<engine::AudioPort> audio{};
  std::shared_ptr<engine::SinkFactory> sink_factory{};
  std::shared_ptr<engine::EncoderFactory> encoder_factory{};
  // The service's address; none: a loopback port where nothing listens.
  std::optional<std::string> backend_url{};
  // An engine runtime of its own, so that the asynchronous operations run (start_task); no
  // engine task is started.
  bool runtime = false;
};

TestCore make_test_core(engine::State state = {}, TestCoreOptions options = {});

}  // namespace korvale::testkit
