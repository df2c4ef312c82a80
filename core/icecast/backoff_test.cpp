/*
 * Checks the reconnect delays against fixed values and ranges, and the busy wait against a table
 * of cases. The fixed seeds make each run repeat the same delays, so a failure can be reproduced
 * from its seed or attempt number.
 */
#include "core/icecast/backoff.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Pins exact values, so a change to the generator, the jitter formula or the number of draws per
// call shows up here. The steps behind the eight values are 2, 4, 8, 16 and then 30 four times;
// the two 30.0 entries are draws above the step, cut back by the cap.
TEST(Backoff, DoublesFromTwoSecondsUpToThirtyWithJitter) {
  // Reference values of the xorshift64* sequence from seed 42.
  constexpr std::array<double, 8> kExpected = {
      1.8712682112015375, 4.451609356671879, 8.928438544860091, 18.841872863905053, 30.0, 30.0,
      26.450636495733,    29.277739124562046};
  Backoff backoff(util::Rng(42));
  for (std::size_t i = 0; i < kExpected.size(); ++i) {
    EXPECT_DOUBLE_EQ(backoff.next_delay().count(), kExpected[i]) << "attempt " << i;
  }
  EXPECT_EQ(backoff.attempt(), 8u);
  backoff.reset();
  // reset() rewinds the counter but not the generator, so this value differs from kExpected[0] and
  // only its range, 2 s +-20 %, can be checked.
  const double first = backoff.next_delay().count();
  EXPECT_GE(first, 1.6);
  EXPECT_LT(first, 2.4);
}

TEST(Backoff, StaysWithinTwentyPercentOfItsStep) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Backoff backoff{util::Rng(seed)};
    // The second 30.0 checks that the step stays put once it has reached the cap.
    for (double base : {2.0, 4.0, 8.0, 16.0, 30.0, 30.0}) {
      const double d = backoff.next_delay().count();
      EXPECT_GE(d, base * 0.8);
      // For the 30 s step the upper bound is 30 and not 36, because the cap applies after the
      // jitter.
      EXPECT_LE(d, std::min(base * 1.2, 30.0));
    }
  }
}

TEST(Backoff, TheLongestStepLeavesTheSequenceWhereItIs) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    Backoff backoff{util::Rng(seed)};
    (void)backoff.next_delay();
    // Called between two steps: it uses up a random number but must not advance the counter.
    const double longest = backoff.longest_delay().count();
    EXPECT_GE(longest, 24.0);
    EXPECT_LE(longest, 30.0);
    EXPECT_EQ(backoff.attempt(), 1u);
    // Still the 4 s step, 3.2 to 4.8 s; had the counter moved, the range would be 6.4 to 9.6 s.
    const double second = backoff.next_delay().count();
    EXPECT_GE(second, 3.2);
    EXPECT_LT(second, 4.8);
  }
}

TEST(BusyDelay, QuickThenWindowedThenSlow) {
  // Default timings, so the table also pins those defaults: 500 ms during the first 5 s, 2 s
  // inside a window, 60 s after that.
  const SinkTimings t;
  const auto start = Clock::now();
  struct Case {
    Clock::duration since_end;
    std::optional<Clock::duration> grace_left, busy_left;
    Clock::duration expected;
  };
  // At 4900 ms the quick wait beats two open windows, while at exactly 5 s the quick window is
  // over. A negative time left is a window that has already closed: with grace at -1 s and busy at
  // 1 s, the busy window alone still gives 2 s.
  const Case cases[] = {
      {0s, std::nullopt, std::nullopt, 500ms},
      {4900ms, 10s, 100s, 500ms},
      {5s, 1s, std::nullopt, 2s},
      {5s, -1s, 1s, 2s},
      {5s, std::nullopt, 110s, 2s},
      {5s, -1s, -1s, 60s},
      {5s, std::nullopt, std::nullopt, 60s},
  };
  for (const auto& c : cases) {
    const auto now = start + c.since_end;
    // Turns time left into a point in time relative to now, and keeps "no window" apart from one
    // that has ended.
    const auto at = [&](std::optional<Clock::duration> left) -> std::optional<Clock::time_point> {
      if (!left) return std::nullopt;
      return now + *left;
    };
    EXPECT_EQ(busy_delay(now, start, at(c.grace_left), at(c.busy_left), t), c.expected)
        << std::chrono::duration<double>(c.since_end).count();
  }
}

}  // namespace
}  // namespace korvale::icecast
