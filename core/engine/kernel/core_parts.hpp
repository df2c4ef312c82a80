#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "core/api/levels_channel.hpp"
#include "core/api/signals.hpp"
#include "core/backend/backend_client.hpp"
#include "core/engine/core_options.hpp"
#include "core/engine/kernel/audio_port.hpp"
#include "core/engine/kernel/enumerator.hpp"
#include "core/engine/kernel/inhibit_backend.hpp"
#include "core/engine/kernel/lock_file.hpp"
#include "core/engine/kernel/runtime_types.hpp"
#include "core/engine/sinks/encoder_factory.hpp"
#include "core/engine/sinks/sink_factory.hpp"
#include "core/engine/snapshot_channel.hpp"
#include "core/engine/tasks/metadata_http.hpp"
#include "core/engine/timing.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/secrets/secret_store.hpp"

namespace korvale::engine {

// The fixed parts of a running engine and the neighbours it talks to.
struct CoreParts {
  std::optional<EngineRuntime> runtime;  // spawns the engine tasks; none: no task runs
  std::shared_ptr<AudioPort> audio;      // none for a passive engine
  CoreOptions options;
  backend::BackendClient backend_client;
  std::shared_ptr<MetadataHttp> metadata_http;
  std::shared_ptr<const icecast::SourceTransport> transport;  // of connection tests
  std::shared_ptr<SnapshotChannel> snapshot_tx;
  api::LevelsReceiver levels_rx;
  std::optional<api::LevelsSender> levels_tx;  // kept while no audio engine owns it
  std::shared_ptr<api::Signals> signals;
  std::shared_ptr<Notify> wake;  // cuts the heartbeat's wait short
  std::shared_ptr<Notify> stop;  // signalled once by shutdown
  std::shared_ptr<SinkFactory> sink_factory;
  std::shared_ptr<EncoderFactory> encoder_factory;
  std::shared_ptr<Enumerator> enumerator;
  std::optional<secrets::SecretStore> secrets;  // none: a store on "secrets.json" alone
  std::shared_ptr<InhibitBackend> inhibit;      // of the sleep inhibitor; none: holds nothing
  std::optional<LockFile> lock_file;
  std::uint32_t sample_rate = 44100;  // the engine rate
  bool passive = false;
  Timing timing;
};

}  // namespace korvale::engine
