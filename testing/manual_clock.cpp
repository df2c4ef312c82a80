/*
 * Moves the clock forward to a deadline with a compare-and-swap loop; a deadline already passed
 * changes nothing.
 */
#include "testing/manual_clock.hpp"

namespace korvale::testing {

void ManualClock::sleep_until(SteadyTime deadline) {
  const std::int64_t target =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - kSteadyStart).count();
  std::int64_t now = ns_.load();
  while (now < target && !ns_.compare_exchange_weak(now, target)) {
  }
}

}  // namespace korvale::testing
