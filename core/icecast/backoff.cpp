/*
 * Works out how long a sender waits before it tries again. next_delay() derives its step from the
 * attempt counter and then advances it, longest_delay() leaves the counter alone, and both draw
 * from the same generator through jittered(). busy_delay() keeps no state and picks one of three
 * configured waits.
 */
#include "core/icecast/backoff.hpp"

#include <algorithm>
#include <limits>

namespace korvale::icecast {

namespace {

constexpr unsigned kLongestStepSeconds = 30;

}  // namespace

Backoff::Seconds Backoff::jittered(double base_seconds) {
  // Turns a fraction from 0 to 1 into a factor from 0.8 to 1.2: 0.5 gives 1.0, 0.75 gives 1.1.
  const double factor = (2.0 * rng_.next_fraction() - 1.0) * 0.2 + 1.0;
  // Capped after the jitter, so a 30 s step yields 24-30 s and not up to 36 s.
  return Seconds(std::min(base_seconds * factor, double{kLongestStepSeconds}));
}

Backoff::Seconds Backoff::next_delay() {
  // attempt_ 3 gives 2 << 3 = 16, attempt_ 4 gives 32 and is cut to 30. The shift stops at 16
  // because shifting a 32-bit value by 32 or more is undefined.
  const auto delay =
      jittered(std::min(2u << std::min<std::uint32_t>(attempt_, 16), kLongestStepSeconds));
  // Stays at the maximum: wrapping round to 0 would start again at 2 s.
  if (attempt_ < std::numeric_limits<std::uint32_t>::max()) ++attempt_;
  return delay;
}

Backoff::Seconds Backoff::longest_delay() { return jittered(kLongestStepSeconds); }

std::chrono::steady_clock::duration busy_delay(
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point last_end,
    std::optional<std::chrono::steady_clock::time_point> grace_until,
    std::optional<std::chrono::steady_clock::time_point> busy_until, const SinkTimings& timings) {
  // Tested first, so the quick wait wins even while a grace or busy window is open.
  if (now < last_end + timings.busy_quick_window) return timings.busy_quick;
  if (grace_until && now < *grace_until) return timings.busy_window;
  if (busy_until && now < *busy_until) return timings.busy_window;
  return timings.busy_slow;
}

}  // namespace korvale::icecast
