#pragma once
#include <chrono>
#include <functional>

namespace korvale::cloud {

// A draw in [0, 1).
using Draw = std::function<double()>;

// The process's generator for retry delays (util::Rng, one per thread).
double unit_random();

// The duration scaled by a random factor in [1 - fraction, 1 + fraction], never below zero, to
// the nearest nanosecond. Any thread.
std::chrono::nanoseconds jitter(std::chrono::nanoseconds duration, double fraction,
                                const Draw& draw = unit_random);

}  // namespace korvale::cloud
