#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/api/loudness.hpp"
#include "core/audio/error.hpp"
#include "core/audio/open_input.hpp"

namespace korvale::audio {

// What the audio engine starts with.
struct EngineSettings {
  std::optional<std::string> input;  // the input id to open first; none: the default device
  api::LoudnessStatus loudness;
  float gain_db = 0.0f;
  std::uint32_t sample_rate = 44100;  // the engine rate, fixed for the engine's life
  bool dev_inputs = false;            // offers the test tone
};

// Opens an input by id (none: the default capture device); Inputs::open_input in the program.
// Called on the processing thread.
using InputOpener = std::function<std::expected<OpenInput, Error>(
    const std::optional<std::string>& id, bool dev_inputs)>;

}  // namespace korvale::audio
