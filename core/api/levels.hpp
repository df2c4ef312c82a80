#pragma once
#include <array>
#include <optional>

#include "core/json/codec.hpp"
#include "core/util/db.hpp"

namespace korvale::api {

// One meter frame of the processed audio as it leaves the limiter (left, right), in dB.
// A default-made frame is the initial frame that observers see before the first metered one.
struct Levels {
  std::array<float, 2> rms_db{util::kSilenceDb, util::kSilenceDb};
  std::array<float, 2> peak_db{util::kSilenceDb, util::kSilenceDb};
  float gain_reduction_db = 0.0f;
  std::optional<float> loudness_lufs{};  // short-term, absent until 3 s are measured
  float agc_gain_db = 0.0f;

  // Every float that is not finite is written as null: a frame is only shown, never read back.
  void json_write(json::Writer& w) const;
};

}  // namespace korvale::api
