#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/dsp/k_weighting.hpp"
#include "core/util/db.hpp"

namespace korvale::dsp {

// One frame of meter values; the audio engine copies it into the shared levels record.
struct MeterLevels {
  std::array<float, 2> rms_db{util::kSilenceDb, util::kSilenceDb};   // left, right; dBFS
  std::array<float, 2> peak_db{util::kSilenceDb, util::kSilenceDb};  // dBFS
  float gain_reduction_db = 0.0f;                                    // deepest, one decimal
  std::optional<float> loudness_lufs;  // short-term (3 s), one decimal; none until 3 s measured
  float agc_gain_db = 0.0f;            // one decimal
};

// Level meter at the end of the chain: RMS, peak and gain reduction per period, short-term
// loudness and AGC gain. Two independent periods over the same audio: one for the window
// (taken about every 50 ms) and one for the summary (taken about once a second).
// Audio thread only: nothing here allocates, locks or blocks.
class Meter {
 public:
  explicit Meter(unsigned sample_rate);

  // The processed block with the limiter's gain reduction and the leveller's gain of the block.
  void feed(std::span<const float> interleaved, float gain_reduction_db, float agc_gain_db);
  // The levels since the last take of the same period; empties that period only.
  MeterLevels take_ui();
  MeterLevels take_summary();
  // Frames in the window's period (the owner takes it once this reaches rate / 20).
  std::uint64_t ui_frames() const { return ui_.frames; }

 private:
  struct Acc {
    std::array<double, 2> sum_sq{};
    std::array<float, 2> peak{};
    std::uint64_t frames = 0;
    float gr = 0.0f;

    MeterLevels levels() const;
  };

  MeterLevels with_loudness(MeterLevels levels) const;
  MeterLevels take(Acc& acc);

  KWeightedBlocks blocks_;
  Acc ui_;
  Acc summary_;
  float agc_db_ = 0.0f;
};

}  // namespace korvale::dsp
