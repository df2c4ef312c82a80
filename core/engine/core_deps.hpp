#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/engine/timing.hpp"

namespace korvale::secrets {
class Keyring;
}
namespace korvale::inhibit {
class InhibitBackend;
}

namespace korvale::engine {

// The neighbours' interfaces, declared only: a program that leaves every one empty compiles
// against none of them. Those that fill one in include its header (audio_start.hpp,
// enumerator.hpp, sink_factory.hpp, encoder_factory.hpp, keyring.hpp, inhibit_backend.hpp,
// metadata_http.hpp).
struct AudioStart;
class AudioPort;
class Enumerator;
class SinkFactory;
class EncoderFactory;
class MetadataHttp;
using inhibit::InhibitBackend;
using secrets::Keyring;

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

}  // namespace korvale::engine
