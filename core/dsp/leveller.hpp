#pragma once
#include <array>
#include <optional>
#include <span>

#include "core/dsp/k_weighting.hpp"

namespace korvale::dsp {

// Automatic loudness leveller: measures K-weighted, gated 100 ms blocks and steers a gain toward
// the target loudness (boost at most max_gain, cut at most 15 dB). Measurement runs also while
// disabled. Audio thread only: nothing here allocates, locks or blocks.
class Leveller {
 public:
  static constexpr double kMinTarget = -24.0;
  static constexpr double kMaxTarget = -9.0;
  static constexpr double kDefaultTarget = -16.0;
  static constexpr double kMaxBoost = 12.0;
  static constexpr double kMaxCut = 15.0;

  Leveller(unsigned sample_rate, bool enabled, float target_lufs, float max_gain_db);

  // Non-finite values take the defaults, the rest is clamped; switching `enabled` restarts the
  // steering from 0 dB, other changes keep the current gain.
  void configure(bool enabled, float target_lufs, float max_gain_db);
  // In place, interleaved stereo; a trailing odd sample is left untouched.
  void process(std::span<float> interleaved);

  // Linear gain applied to the last frame (the meters show it as the AGC gain).
  double gain() const { return gain_; }
  // The steered gain in dB that the applied gain moves toward.
  double gain_db() const { return gain_db_; }
  // Gated loudness over the last 3 s; none until enough of it was loud enough.
  std::optional<double> loudness() const { return loudness_; }
  bool enabled() const { return enabled_; }
  double target() const { return target_; }
  double max_gain() const { return max_gain_; }

 private:
  struct Entry {
    double mean_square = 0.0;
    bool gated = false;
  };

  void apply_gain(std::span<float> frames);
  void close_block();
  double absolute_gate() const;
  bool gated_in(double z) const;
  void steer();

  KWeightedBlocks blocks_;
  std::array<Entry, KWeightedBlocks::kHistory> history_{};
  std::size_t history_pos_ = 0;
  std::optional<double> loudness_;
  double target_ = kDefaultTarget;
  double max_gain_ = kMaxBoost;
  bool enabled_ = false;
  double gain_db_ = 0.0;
  double gain_target_ = 1.0;
  double gain_ = 1.0;
  double smooth_;
};

}  // namespace korvale::dsp
