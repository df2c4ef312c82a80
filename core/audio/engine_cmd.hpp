#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/audio/output_group.hpp"

namespace korvale::audio {

// Choose the input (none: the system's default capture device). `save` marks a choice that the
// engine keeps in its settings, as opposed to one pinned for this run only.
struct SetInput {
  std::optional<std::string> device;
  bool save = true;
};

// The manual gain in dB (clamped to -30..+20 by the gain stage).
struct SetGain {
  float db = 0.0f;
};

struct SetLoudness {
  float target = -16.0f;   // LUFS
  float max_gain = 12.0f;  // dB
  bool enabled = false;
};

// The full list of running encoders and their senders; empty stops encoding.
struct SetOutputs {
  std::vector<OutputGroup> groups;
};

// Reopen the current input.
struct Restart {};

struct Shutdown {};

// One command for the processing thread, handled in the order sent.
using EngineCmd = std::variant<SetInput, SetGain, SetLoudness, SetOutputs, Restart, Shutdown>;

}  // namespace korvale::audio
