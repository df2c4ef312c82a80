/*
 * Measures stereo blocks into two accumulators and turns either one into decibel levels when it is
 * taken. feed() adds a block's squared sums, peaks and gain reduction to both, and hands the same
 * audio to the K-weighted blocks. A take empties only its own accumulator; the loudness history
 * and the latest AGC gain are shared and survive it.
 */
#include "core/dsp/meter.hpp"

#include <algorithm>
#include <cmath>

namespace korvale::dsp {
namespace {

float one_decimal(float value) { return std::round(10.0f * value) / 10.0f; }

// Short-term loudness below this is shown as none.
constexpr double kLoudnessFloorLufs = -70.0;

}  // namespace

Meter::Meter(unsigned sample_rate) : blocks_(sample_rate) {}

void Meter::feed(std::span<const float> interleaved, float gain_reduction_db, float agc_gain_db) {
  // add() reports how many frames it took, so the remainder is offered again; a trailing odd
  // sample is ignored here and in the sums below.
  for (auto rest = interleaved; rest.size() >= 2;)
    rest = rest.subspan(2 * blocks_.add(rest).frames);
  const std::size_t frames = interleaved.size() / 2;
  std::array<double, 2> sum_sq{};
  std::array<float, 2> peak{};
  for (std::size_t f = 0; f < frames; ++f) {
    const float l = interleaved[2 * f];
    const float r = interleaved[2 * f + 1];
    sum_sq[0] += double{l} * l;
    sum_sq[1] += double{r} * r;
    // Written so that a NaN sample is passed over.
    if (std::fabs(l) > peak[0]) peak[0] = std::fabs(l);
    if (std::fabs(r) > peak[1]) peak[1] = std::fabs(r);
  }
  agc_db_ = agc_gain_db;
  for (Acc* acc : {&ui_, &summary_}) {
    for (int c = 0; c < 2; ++c) {
      acc->sum_sq[c] += sum_sq[c];
      acc->peak[c] = std::max(acc->peak[c], peak[c]);
    }
    acc->frames += frames;
    // A NaN fails this comparison and leaves the old maximum; a negative value never replaces the
    // initial 0.
    if (gain_reduction_db > acc->gr) acc->gr = gain_reduction_db;
  }
}

MeterLevels Meter::Acc::levels() const {
  MeterLevels out;
  // An empty period divides 0 by 1 rather than 0 by 0, which would give NaN.
  const double n = static_cast<double>(std::max<std::uint64_t>(frames, 1));
  for (int c = 0; c < 2; ++c) {
    out.rms_db[c] = util::lin_to_db(static_cast<float>(std::sqrt(sum_sq[c] / n)));
    out.peak_db[c] = util::lin_to_db(peak[c]);
  }
  out.gain_reduction_db = one_decimal(gr);
  return out;
}

MeterLevels Meter::with_loudness(MeterLevels levels) const {
  levels.loudness_lufs.reset();
  if (blocks_.count() == KWeightedBlocks::kHistory) {
    double sum = 0.0;
    for (std::size_t age = 0; age < KWeightedBlocks::kHistory; ++age) sum += blocks_.block(age);
    const double lufs = mean_square_lufs(sum / KWeightedBlocks::kHistory);
    // The unrounded value is tested: -70.04 is dropped although it would round to -70.0.
    if (lufs >= kLoudnessFloorLufs) {
      levels.loudness_lufs = static_cast<float>(std::round(10.0 * lufs) / 10.0);
    }
  }
  levels.agc_gain_db = one_decimal(agc_db_) + 0.0f;  // + 0 turns -0.0 into 0.0
  return levels;
}

MeterLevels Meter::take(Acc& acc) {
  const MeterLevels levels = with_loudness(acc.levels());
  acc = Acc{};
  return levels;
}

MeterLevels Meter::take_ui() { return take(ui_); }
MeterLevels Meter::take_summary() { return take(summary_); }

}  // namespace korvale::dsp
