/*
 * Steps a manual clock to check silence to the microsecond, and checks that a failure sticks.
 */
#include "core/audio/input_health.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/audio/print.hpp"
#include "testing/manual_clock.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;

TEST(InputHealth, SilenceCountsFromTheLastTouchInWholeMilliseconds) {
  auto clock = std::make_shared<testkit::ManualClock>();
  auto health = InputHealth::create(clock);
  health->touch();
  EXPECT_EQ(health->silent_for(), 0ns);

  clock->advance(1500ms + 700us);
  EXPECT_EQ(health->silent_for(), 1500ms + 700us);
  health->touch();
  EXPECT_EQ(health->last_data_ms(), 1500u);  // truncated
  EXPECT_EQ(health->silent_for(), 700us);    // the truncated part counts as silence

  // No touch follows, so the result is 3500.7 ms elapsed minus the stored 1500 ms.
  clock->advance(2s);
  EXPECT_EQ(health->silent_for(), 2s + 700us);
}

TEST(InputHealth, FirstFailureWinsAndStaysFailed) {
  auto health = InputHealth::create(std::make_shared<testkit::ManualClock>());
  EXPECT_FALSE(health->failed());
  EXPECT_EQ(health->error(), std::nullopt);
  health->fail(Error{"device unplugged"});
  health->fail(Error{"second failure", ErrorKind::access_denied});
  // Fresh data must not revive a failed input.
  health->touch();
  EXPECT_TRUE(health->failed());
  // Equality covers the kind too, so this also fails if access_denied from the second call
  // replaced the default kind.
  EXPECT_EQ(health->error(), (Error{"device unplugged"}));
}

}  // namespace
}  // namespace korvale::audio
