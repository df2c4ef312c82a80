/*
 * Puts the default in place of a NaN or infinite target before clamping, because a clamp would
 * pass NaN through and turn an infinity into a bound.
 */
#include "core/api/loudness.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::api {

LoudnessStatus LoudnessStatus::sanitized() const {
  float target = std::isfinite(target_lufs) ? target_lufs : kDefaultTargetLufs;
  return LoudnessStatus{.enabled = enabled,
                        .target_lufs = std::clamp(target, kMinTargetLufs, kMaxTargetLufs),
                        .max_gain_db = kMaxGainDb};
}

}  // namespace korvale::api
