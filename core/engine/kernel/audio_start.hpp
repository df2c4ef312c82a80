#pragma once
#include <expected>
#include <memory>
#include <string>

#include "core/api/levels_channel.hpp"
#include "core/api/signals.hpp"
#include "core/audio/engine_settings.hpp"
#include "core/audio/inputs.hpp"
#include "core/engine/kernel/audio_port.hpp"

namespace korvale::engine {

// What the audio engine is started with. The started engine keeps the levels sender and
// publishes every meter frame on it.
struct AudioStart {
  audio::EngineSettings settings;
  api::LevelsSender levels;
  std::shared_ptr<api::Signals> signals;
};

// The product's audio engine: the processing thread over `inputs`.
std::expected<std::shared_ptr<AudioPort>, std::string> start_system_audio(
    std::shared_ptr<const audio::Inputs> inputs, AudioStart start);

}  // namespace korvale::engine
