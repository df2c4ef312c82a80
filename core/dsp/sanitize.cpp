#include "core/dsp/sanitize.hpp"

#include <cmath>

namespace korvale::dsp {

void sanitize_samples(std::span<float> samples) {
  for (float& s : samples) s = std::isfinite(s) ? s : 0.0f;
}

}  // namespace korvale::dsp
