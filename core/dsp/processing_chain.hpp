#pragma once
#include <optional>
#include <span>

#include "core/dsp/gain.hpp"
#include "core/dsp/leveller.hpp"
#include "core/dsp/limiter.hpp"
#include "core/dsp/meter.hpp"

namespace korvale::dsp {

// What every block at the engine rate goes through before the encoders: the user's gain, the
// loudness leveller, the limiter, then the meter. Audio thread only: nothing here allocates,
// locks or blocks; the constructor sizes everything.
class ProcessingChain {
 public:
  struct Settings {
    float gain_db = 0.0f;
    bool leveller_enabled = false;
    float target_lufs = static_cast<float>(Leveller::kDefaultTarget);
    float max_gain_db = static_cast<float>(Leveller::kMaxBoost);
  };

  ProcessingChain(unsigned sample_rate, const Settings& settings);

  void set_gain_db(float gain_db) { gain_.set_db(gain_db); }
  void configure_leveller(bool enabled, float target_lufs, float max_gain_db) {
    leveller_.configure(enabled, target_lufs, max_gain_db);
  }

  // In place, interleaved stereo; the meter reads the result.
  void process(std::span<float> block);

  // The window's levels once 50 ms of audio have been metered since the last ones, else none.
  std::optional<MeterLevels> take_due_levels();
  // The levels since the last summary.
  MeterLevels take_summary() { return meter_.take_summary(); }

 private:
  unsigned rate_;
  SmoothedGain gain_;
  Leveller leveller_;
  Limiter limiter_;
  Meter meter_;
};

}  // namespace korvale::dsp
