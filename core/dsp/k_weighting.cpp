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
  // Direct form I, summed so that only the newest output's product waits on the previous
  // frame: the recursions are what limits the speed. Local copies stay in registers. The
  // high-pass has b0 = 1, b1 = -2, b2 = 1.
  const auto both = [](double v) { return Lanes{v, v}; };
  const Lanes sb0 = both(k_.shelf.b0), sb1 = both(k_.shelf.b1), sb2 = both(k_.shelf.b2);
  const Lanes sa1 = both(k_.shelf.a1), sa2 = both(k_.shelf.a2);
  const Lanes ha1 = both(k_.high_pass.a1), ha2 = both(k_.high_pass.a2);
  auto [x1, x2, u1, u2, y1, y2] = state_;
  Lanes acc = acc_;
  const std::size_t n = std::min<std::size_t>(interleaved.size() / 2, block_len_ - fill_);
  const float* in = interleaved.data();
  for (std::size_t f = 0; f < n; ++f) {
    const Lanes x = {in[2 * f], in[2 * f + 1]};
    const Lanes u = (sb0 * x + sb1 * x1 + sb2 * x2 - sa2 * u2) - sa1 * u1;
    const Lanes y = (u - 2.0 * u1 + u2 - ha2 * y2) - ha1 * y1;
    x2 = x1;
    x1 = x;
    u2 = u1;
    u1 = u;
    y2 = y1;
    y1 = y;
    acc += y * y;
  }
  state_ = {x1, x2, u1, u2, y1, y2};
  acc_ = acc;
  fill_ += static_cast<std::uint32_t>(n);
  const bool closed = n > 0 && fill_ == block_len_;
  if (closed) close_block();
  return {n, closed};
}

void KWeightedBlocks::close_block() {
  blocks_[pos_] = (acc_[0] + acc_[1]) / fill_;
  pos_ = (pos_ + 1) % kHistory;
  count_ = std::min(count_ + 1, kHistory);
  acc_ = Lanes{};
  fill_ = 0;
  for (Lanes& lanes : state_) {
    for (int c = 0; c < 2; ++c) {
      if (std::fabs(lanes[c]) < kDenormalFloor) lanes[c] = 0.0;
    }
  }
}

double mean_square_lufs(double mean_square) {
  if (!(mean_square > 0.0)) return -std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(mean_square) - 0.691;
}

}  // namespace korvale::dsp
