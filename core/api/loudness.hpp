#pragma once
#include <string_view>
#include <tuple>

#include "core/json/codec.hpp"

namespace korvale::api {

// Settings of the automatic loudness leveller; a plain value (state file, snapshot, audio engine).
struct LoudnessStatus {
  static constexpr float kDefaultTargetLufs = -16.0f;
  static constexpr float kMinTargetLufs = -24.0f;
  static constexpr float kMaxTargetLufs = -9.0f;
  static constexpr float kMaxGainDb = 12.0f;

  bool enabled = false;
  float target_lufs = kDefaultTargetLufs;
  float max_gain_db = kMaxGainDb;

  // A copy with a finite target inside its range and the fixed maximum gain.
  LoudnessStatus sanitized() const;

  // Floats by IEEE equality: 0.0 equals -0.0, NaN equals nothing.
  bool operator==(const LoudnessStatus&) const = default;

  static constexpr std::string_view kJsonName = "LoudnessStatus";
  static auto json_fields() {
    return std::tuple{
        json::field("enabled", &LoudnessStatus::enabled, json::Missing::keep_default),
        json::field("targetLufs", &LoudnessStatus::target_lufs, json::Missing::keep_default),
        json::field("maxGainDb", &LoudnessStatus::max_gain_db, json::Missing::keep_default)};
  }
};

}  // namespace korvale::api
