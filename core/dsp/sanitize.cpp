#include "core/dsp/sanitize.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::dsp {
namespace {

// Far beyond any real signal (+120 dBFS), yet low enough that the gain stages after capture
// (resampler overshoot, +20 dB manual gain, +12 dB leveller) cannot overflow a float: an
// infinity made there would turn into NaN in the limiter and the loudness filters.
constexpr float kLimit = 1e6f;

}  // namespace

void sanitize_samples(std::span<float> samples) {
  for (float& s : samples) s = std::isfinite(s) ? std::clamp(s, -kLimit, kLimit) : 0.0f;
}

}  // namespace korvale::dsp
