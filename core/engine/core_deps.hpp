#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/api/signals.hpp"
#include "core/audio/engine_settings.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/levels_channel.hpp"
#include "core/engine/audio_port.hpp"
#include "core/engine/encoder_factory.hpp"
#include "core/engine/enumerator.hpp"
#include "core/engine/inhibit_backend.hpp"
#include "core/engine/keyring.hpp"
#include "core/engine/metadata_http.hpp"
#include "core/engine/sink_factory.hpp"
#include "core/engine/timing.hpp"

namespace korvale::engine {

// What the audio engine is started with. The started engine keeps the levels sender and
// publishes every meter frame on it.
struct AudioStart {
  audio::EngineSettings settings;
  audio::LevelsSender levels;
  std::shared_ptr<api::Signals> signals;
};

// Starts the audio engine; fails with the audio engine's text. Called once, by the engine's start.
using AudioStarter =
    std::function<std::expected<std::shared_ptr<AudioPort>, std::string>(AudioStart start)>;

// The neighbours an engine is started over, so that it can run without sound cards or servers.
// Every one left empty is the product's own, but for the credential store and the sleep
// inhibitor, which only system() fills: an empty keyring or inhibitor is none.
struct CoreDeps {
  AudioStarter start_audio;                         // the processing thread on the system's inputs
  std::shared_ptr<Enumerator> enumerator;           // the system's input listing
  std::shared_ptr<SinkFactory> sink_factory;        // sender threads over the engine's transport
  std::shared_ptr<EncoderFactory> encoder_factory;  // LAME
  std::shared_ptr<Keyring> keyring;                 // none: secrets only in "secrets.json"
  std::shared_ptr<InhibitBackend> inhibit;          // none: the system may sleep
  std::shared_ptr<MetadataHttp> metadata_http;      // libcurl, HTTP/1.1
  Timing timing;

  // The product's: the Secret Service for the secrets and logind for the sleep inhibitor.
  static CoreDeps system();
};

// The product's audio engine: the processing thread over `inputs`.
std::expected<std::shared_ptr<AudioPort>, std::string> start_system_audio(
    std::shared_ptr<const audio::Inputs> inputs, AudioStart start);

}  // namespace korvale::engine
