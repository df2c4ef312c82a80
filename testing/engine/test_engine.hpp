#pragma once
#include <filesystem>
#include <memory>

#include "core/engine/core_deps.hpp"
#include "core/engine/core_options.hpp"
#include "testing/engine/counting_enumerator.hpp"
#include "testing/engine/event_log.hpp"
#include "testing/engine/fake_audio_port.hpp"
#include "testing/engine/fake_encoder_factory.hpp"
#include "testing/engine/fake_sinks.hpp"
#include "testing/inhibit/fake_inhibit_backend.hpp"
#include "testing/keyring/fake_keyring.hpp"

namespace korvale::testkit {

// The neighbours of an engine that a test starts for real (Core::start, the facade's start):
// fakes throughout, the audio port and the senders recording into one event log.
struct EngineFakes {
  std::shared_ptr<EventLog> events;
  std::shared_ptr<FakeAudioPort> audio;
  std::shared_ptr<FakeSinkFactory> sinks;
  std::shared_ptr<FakeEncoderFactory> encoders;
  std::shared_ptr<CountingEnumerator> inputs;
  std::shared_ptr<FakeKeyring> keyring;
  std::shared_ptr<FakeInhibitBackend> inhibit;
  engine::Timing timing;

  engine::CoreDeps deps() const;
};

EngineFakes make_engine_fakes();

// Start options on the data directory; the service address is a loopback port where nothing
// listens, so nothing leaves the machine.
engine::CoreOptions engine_options(const std::filesystem::path& data_dir);

}  // namespace korvale::testkit
