#include "core/dsp/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace korvale::dsp {
namespace {

unsigned lookahead_frames(unsigned sample_rate) {
  // Formed in float on purpose: at 44100 Hz the product is exactly 220.5 and rounds up to 221.
  const float frames = std::round(0.005f * static_cast<float>(sample_rate));
  return std::max(static_cast<unsigned>(frames), 1u);
}

// The running sum drifts by rounding; it is summed afresh after this many frames.
constexpr std::uint32_t kResumAfter = 65535;

}  // namespace

void Limiter::Window::push_back(Need need) {
  slots_[wrap(head_ + size_)] = need;
  ++size_;
}

void Limiter::Window::pop_front() {
  head_ = wrap(head_ + 1);
  --size_;
}

Limiter::Limiter(unsigned sample_rate)
    : lookahead_(lookahead_frames(sample_rate)),
      release_(std::exp(-1.0f / (0.1f * static_cast<float>(sample_rate)))),
      delay_(2 * std::size_t{lookahead_}, 0.0f),
      window_(std::size_t{lookahead_} + 2),
      gains_(lookahead_, 1.0f),
      gains_sum_(static_cast<double>(lookahead_)) {}

// Smallest required gain among the last lookahead + 1 frames, the current one included.
float Limiter::window_min(float need) {
  while (!window_.empty() && window_.back().gain >= need) window_.pop_back();
  window_.push_back({index_, need});
  while (window_.front().index + lookahead_ < index_) window_.pop_front();
  return window_.front().gain;
}

// Average of the envelope over the last lookahead frames: a gain drop that starts when a peak
// enters the look-ahead is complete when the peak leaves the delay.
float Limiter::average_gain(float env) {
  const float oldest = gains_[gains_pos_];
  gains_[gains_pos_] = env;
  gains_pos_ = gains_pos_ + 1 == gains_.size() ? 0 : gains_pos_ + 1;
  gains_sum_ += static_cast<double>(env) - static_cast<double>(oldest);
  if (++resum_count_ > kResumAfter) {
    gains_sum_ = std::accumulate(gains_.begin(), gains_.end(), 0.0,
                                 [](double sum, float g) { return sum + g; });
    resum_count_ = 0;
  }
  return std::min(static_cast<float>(gains_sum_ / lookahead_), 1.0f);
}

void Limiter::process(std::span<float> interleaved) {
  const std::size_t frames = interleaved.size() / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    float& l = interleaved[2 * f];
    float& r = interleaved[2 * f + 1];
    // fmax ignores a NaN side; a NaN peak needs no gain.
    const float peak = std::fmax(std::fabs(l), std::fabs(r));
    const float need = peak > kCeiling ? kCeiling / peak : 1.0f;

    const float m = window_min(need);
    env_ = m < env_ ? m : m + (env_ - m) * release_;
    const float g = average_gain(env_);

    const float delayed_l = delay_[2 * delay_pos_];
    const float delayed_r = delay_[2 * delay_pos_ + 1];
    delay_[2 * delay_pos_] = l;
    delay_[2 * delay_pos_ + 1] = r;
    delay_pos_ = delay_pos_ + 1 == lookahead_ ? 0 : delay_pos_ + 1;

    l = std::clamp(delayed_l * g, -kCeiling, kCeiling);
    r = std::clamp(delayed_r * g, -kCeiling, kCeiling);
    gain_ = g;
    if (g < min_gain_) min_gain_ = g;
    ++index_;
  }
}

}  // namespace korvale::dsp
