#pragma once
#include <span>

namespace korvale::dsp {

// Replaces every NaN or infinite sample by 0 and clamps the rest to +-1e6, where captured samples
// enter the processing chain: one such sample, or one that the gain stages push past the float
// range, would otherwise poison the loudness filters for the rest of the run.
// Any thread; never allocates.
void sanitize_samples(std::span<float> samples);

}  // namespace korvale::dsp
