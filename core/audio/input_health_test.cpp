#include "core/audio/input_health.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "testing/audio/print.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;

std::atomic<std::int64_t> g_now_ns{1'000'000'000};

InputHealth::Clock::time_point fake_now() {
  return InputHealth::Clock::time_point(std::chrono::nanoseconds(g_now_ns.load()));
}
void advance(std::chrono::nanoseconds d) { g_now_ns += d.count(); }

TEST(InputHealth, SilenceCountsFromTheLastTouchInWholeMilliseconds) {
  auto health = InputHealth::create(&fake_now);
  health->touch();
  EXPECT_EQ(health->silent_for(), 0ns);

  advance(1500ms + 700us);
  EXPECT_EQ(health->silent_for(), 1500ms + 700us);
  health->touch();
  EXPECT_EQ(health->last_data_ms(), 1500u);  // truncated
  EXPECT_EQ(health->silent_for(), 700us);    // the truncated part counts as silence

  advance(2s);
  EXPECT_EQ(health->silent_for(), 2s + 700us);
}

TEST(InputHealth, FirstFailureWinsAndStaysFailed) {
  auto health = InputHealth::create(&fake_now);
  EXPECT_FALSE(health->failed());
  EXPECT_EQ(health->error(), std::nullopt);
  health->fail(Error{"device unplugged"});
  health->fail(Error{"second failure", ErrorKind::access_denied});
  health->touch();
  EXPECT_TRUE(health->failed());
  EXPECT_EQ(health->error(), (Error{"device unplugged"}));
}

}  // namespace
}  // namespace korvale::audio
