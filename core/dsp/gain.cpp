/*
 * Decibel settings are clamped and turned into linear factors. A new setting only moves the
 * target; the next blocks then close the distance frame by frame until it is small enough to snap.
 */
#include "core/dsp/gain.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::dsp {
namespace {

// A gain that is not a number would silence the stream with NaNs; it counts as unity.
float gain_linear(float db) {
  if (std::isnan(db)) db = 0.0f;
  return std::pow(10.0f, std::clamp(db, SmoothedGain::kMinDb, SmoothedGain::kMaxDb) / 20.0f);
}

}  // namespace

SmoothedGain::SmoothedGain(unsigned sample_rate, float gain_db)
    : current_(gain_linear(gain_db)),
      target_(current_),
      coef_(1.0f - std::exp(-1.0f / (0.02f * static_cast<float>(sample_rate)))) {}

float SmoothedGain::set_db(float gain_db) {
  target_ = gain_linear(gain_db);
  return target_;
}

void SmoothedGain::process(std::span<float> interleaved) {
  if (std::fabs(current_ - target_) < 1e-6f) {
    current_ = target_;
    if (std::fabs(target_ - 1.0f) < 1e-7f || interleaved.empty()) return;
    // A settled gain scales a trailing odd sample too, which the glide below leaves alone.
    for (float& s : interleaved) s *= target_;
    return;
  }
  const std::size_t frames = interleaved.size() / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    // From 1 toward 10 at 48000 Hz the first frame adds about 0.0094.
    current_ += coef_ * (target_ - current_);
    interleaved[2 * f] *= current_;
    interleaved[2 * f + 1] *= current_;
  }
}

}  // namespace korvale::dsp
