/*
 * Runs each block in place through gain, leveller and limiter, then meters the result together
 * with the limiter's deepest reduction and the leveller's gain in dB.
 */
#include "core/dsp/processing_chain.hpp"

#include <cmath>

#include "core/util/db.hpp"

namespace korvale::dsp {

ProcessingChain::ProcessingChain(unsigned sample_rate, const Settings& settings)
    : rate_(sample_rate),
      gain_(sample_rate, settings.gain_db),
      leveller_(sample_rate, settings.leveller_enabled, settings.target_lufs, settings.max_gain_db),
      limiter_(sample_rate),
      meter_(sample_rate) {}

void ProcessingChain::process(std::span<float> block) {
  gain_.process(block);
  leveller_.process(block);
  limiter_.process(block);
  // The deepest reduction of this block; the next one starts from the gain now applied.
  const float reduction_db = 0.0f - util::lin_to_db(limiter_.min_gain());
  limiter_.set_min_gain(limiter_.gain());
  const auto agc_db = static_cast<float>(20.0 * std::log10(leveller_.gain()));
  meter_.feed(block, reduction_db, agc_db);
}

std::optional<MeterLevels> ProcessingChain::take_due_levels() {
  // At 44100 the window falls due at 2205 frames. A block that overshoots this still counts in
  // full, since the take covers every frame so far.
  if (meter_.ui_frames() < rate_ / 20) return std::nullopt;
  return meter_.take_ui();
}

}  // namespace korvale::dsp
