#include "core/dsp/k_weighting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvale::dsp {
namespace {

// Filter parameters of BS.1770; the tangent arguments are pi * f0 folded into one constant.
constexpr double kShelfArg = 5284.078578647628;  // pi * 1681.974450955533 Hz
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfVh = 1.5848647011308556;
constexpr double kShelfVb = 1.2587209302325617;
constexpr double kHighPassArg = 119.8061151453059;  // pi * 38.13547087602444 Hz
constexpr double kHighPassQ = 0.5003270373238773;

// States this small would turn into denormals and slow every later sample down.
constexpr double kDenormalFloor = 1e-30;

// One transposed direct form II section.
double section(const Biquad& q, double& s1, double& s2, double x) {
  const double y = q.b0 * x + s1;
  s1 = q.b1 * x - q.a1 * y + s2;
  s2 = q.b2 * x - q.a2 * y;
  return y;
}

}  // namespace

KWeighting KWeighting::for_rate(unsigned sample_rate) {
  const double fs = sample_rate;
  KWeighting k{};
  {
    const double K = std::tan(kShelfArg / fs);
    const double kq = K / kShelfQ;
    const double a0 = 1.0 + kq + K * K;
    k.shelf = {(kShelfVh + kShelfVb * kq + K * K) / a0, 2.0 * (K * K - kShelfVh) / a0,
               (kShelfVh - kShelfVb * kq + K * K) / a0, 2.0 * (K * K - 1.0) / a0,
               (1.0 - kq + K * K) / a0};
  }
  {
    const double K = std::tan(kHighPassArg / fs);
    const double kq = K / kHighPassQ;
    const double a0 = 1.0 + kq + K * K;
    k.high_pass = {1.0, -2.0, 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - kq + K * K) / a0};
  }
  return k;
}

KWeightedBlocks::KWeightedBlocks(unsigned sample_rate)
    : k_(KWeighting::for_rate(sample_rate)),
      block_len_(std::max(static_cast<std::uint32_t>(std::round(0.1 * sample_rate)), 1u)) {}

KWeightedBlocks::Added KWeightedBlocks::add(std::span<const float> interleaved) {
  // Works on local copies: the filter recursions then stay in registers.
  const KWeighting k = k_;
  std::array<double, 8> s = state_;
  double acc = acc_;
  std::uint32_t fill = fill_;
  const std::size_t frames = interleaved.size() / 2;
  std::size_t f = 0;
  bool closed = false;
  while (f < frames && !closed) {
    const double yl =
        section(k.high_pass, s[2], s[3], section(k.shelf, s[0], s[1], interleaved[2 * f]));
    const double yr =
        section(k.high_pass, s[6], s[7], section(k.shelf, s[4], s[5], interleaved[2 * f + 1]));
    acc += yl * yl + yr * yr;
    ++f;
    closed = ++fill == block_len_;
  }
  state_ = s;
  acc_ = acc;
  fill_ = fill;
  if (closed) close_block();
  return {f, closed};
}

void KWeightedBlocks::close_block() {
  blocks_[pos_] = acc_ / fill_;
  pos_ = (pos_ + 1) % kHistory;
  count_ = std::min(count_ + 1, kHistory);
  acc_ = 0.0;
  fill_ = 0;
  for (double& s : state_) {
    if (std::fabs(s) < kDenormalFloor) s = 0.0;
  }
}

double mean_square_lufs(double mean_square) {
  if (!(mean_square > 0.0)) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(mean_square) - 0.691;
}

}  // namespace korvale::dsp
