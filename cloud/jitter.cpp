/*
 * Draws random fractions from a generator kept per thread and scales waiting times with them.
 */
#include "cloud/jitter.hpp"

#include <algorithm>
#include <cmath>

#include "core/util/rng.hpp"

namespace korvale::cloud {

double unit_random() {
  thread_local util::Rng rng;
  return rng.next_fraction();
}

std::chrono::nanoseconds jitter(std::chrono::nanoseconds duration, double fraction,
                                const Draw& draw) {
  // With fraction 0.1, draws of 0, 0.5 and 1 give 0.9, 1 and 1.1.
  const double factor = std::max(0.0, 1.0 + fraction * (2.0 * draw() - 1.0));
  const double seconds = std::chrono::duration<double>(duration).count() * factor;
  return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

}  // namespace korvale::cloud
