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

std::size_t wrap(std::size_t i, std::size_t size) { return i >= size ? i - size : i; }

}  // namespace

Limiter::Limiter(unsigned sample_rate)
    : lookahead_(lookahead_frames(sample_rate)),
      release_(std::exp(-1.0f / (0.1f * static_cast<float>(sample_rate)))),
      delay_(2 * std::size_t{lookahead_}, 0.0f),
      block_len_(std::size_t{lookahead_} + 1),
      block_(block_len_, 1.0f),
      suffix_(block_len_ + 1, 1.0f),
      gains_(lookahead_, 1.0f) {
  state_.gains_sum = static_cast<double>(lookahead_);
}

// Smallest required gain among the frames index - lookahead .. index, the current one included;
// frames before the first need none. Branch-free but for the change of block, so that loud
// programme costs no more than quiet.
inline float Limiter::window_min(State& s, float need) {
  float* block = block_.data();
  block[s.block_pos] = need;
  s.prefix_min = need < s.prefix_min ? need : s.prefix_min;
  const float tail = suffix_[s.block_pos + 1];
  const float m = tail < s.prefix_min ? tail : s.prefix_min;
  if (++s.block_pos == block_len_) {
    float run = 1.0f;
    for (std::size_t i = block_len_; i-- > 0;) {
      run = block[i] < run ? block[i] : run;
      suffix_[i] = run;
    }
    s.block_pos = 0;
    s.prefix_min = 1.0f;
  }
  return m;
}

// Average of the envelope over the last lookahead frames: a gain drop that starts when a peak
// enters the look-ahead is complete when the peak leaves the delay.
inline float Limiter::average_gain(State& s) {
  const float oldest = gains_[s.gains_pos];
  gains_[s.gains_pos] = s.env;
  s.gains_pos = wrap(s.gains_pos + 1, lookahead_);
  s.gains_sum += static_cast<double>(s.env) - static_cast<double>(oldest);
  if (++s.resum_count > kResumAfter) {
    s.gains_sum = std::accumulate(gains_.begin(), gains_.end(), 0.0,
                                  [](double sum, float g) { return sum + g; });
    s.resum_count = 0;
  }
  return std::min(static_cast<float>(s.gains_sum / lookahead_), 1.0f);
}

void Limiter::process(std::span<float> interleaved) {
  State s = state_;
  const float release = release_;
  const std::size_t frames = interleaved.size() / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    float& l = interleaved[2 * f];
    float& r = interleaved[2 * f + 1];
    // A NaN side is ignored (as fmax does, without its library call); a NaN peak needs no gain.
    const float al = std::fabs(l);
    const float ar = std::fabs(r);
    const float peak = ar > al || std::isnan(al) ? ar : al;
    const float need = peak > kCeiling ? kCeiling / peak : 1.0f;

    const float m = window_min(s, need);
    s.env = m < s.env ? m : m + (s.env - m) * release;
    const float g = average_gain(s);

    float* delayed = &delay_[2 * s.delay_pos];
    const float delayed_l = delayed[0];
    const float delayed_r = delayed[1];
    delayed[0] = l;
    delayed[1] = r;
    s.delay_pos = wrap(s.delay_pos + 1, lookahead_);

    l = std::clamp(delayed_l * g, -kCeiling, kCeiling);
    r = std::clamp(delayed_r * g, -kCeiling, kCeiling);
    s.gain = g;
    if (g < s.min_gain) s.min_gain = g;
  }
  state_ = s;
}

}  // namespace korvale::dsp
