/*
 * Tests the parts of the watch that need no window: the reload budget, driven with made-up times
 * instead of a clock, and the wording of the end reasons.
 */
#include "app/window/web_process_watch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::app {
namespace {

using namespace std::chrono_literals;

// The expected answers are listed end by end. In the quiet-minute case the end at 62 s finds those
// at 0 and 1 s both over a minute old, so counting restarts and 64 s is the third.
TEST(ReloadBudget, TheThirdEndWithinAMinuteGivesUp) {
  const struct {
    std::string what;
    std::vector<std::chrono::milliseconds> at;  // since the first end
    std::vector<bool> reload;
  } cases[] = {
      {"three at once", {0ms, 1ms, 2ms}, {true, true, false}},
      {"the third just inside the minute", {0ms, 30s, 59'999ms}, {true, true, false}},
      {"the first a minute old", {0ms, 30s, 60s}, {true, true, true}},
      {"a fourth gives up too", {0ms, 1s, 2s, 3s}, {true, true, false, false}},
      {"an hour apart", {0ms, 1h, 2h, 3h}, {true, true, true, true}},
      {"a quiet minute, then three more",
       {0ms, 1s, 62s, 63s, 64s},
       {true, true, true, true, false}},
  };
  // Any start will do, since only the differences between ends count.
  const ReloadBudget::Time start{std::chrono::hours(1000)};
  for (const auto& c : cases) {
    ReloadBudget budget;
    for (std::size_t i = 0; i < c.at.size(); ++i) {
      EXPECT_EQ(budget.reload_after_end(start + c.at[i]), c.reload[i]) << c.what << ", end " << i;
    }
  }
}

TEST(ReloadBudget, TryingAgainStartsTheCountAfresh) {
  const ReloadBudget::Time t{std::chrono::hours(1000)};
  ReloadBudget budget;
  ASSERT_TRUE(budget.reload_after_end(t));
  ASSERT_TRUE(budget.reload_after_end(t + 1s));
  ASSERT_FALSE(budget.reload_after_end(t + 2s));
  // The ends at 0, 1 and 2 s are still recent at 3 s; only forgetting them allows two more
  // reloads.
  budget.forget();
  EXPECT_TRUE(budget.reload_after_end(t + 3s));
  EXPECT_TRUE(budget.reload_after_end(t + 4s));
  EXPECT_FALSE(budget.reload_after_end(t + 5s));
}

TEST(WebProcessEnd, EachReasonHasItsWords) {
  EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_CRASHED), "crashed");
  EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT), "exceeded its memory limit");
  EXPECT_EQ(end_reason(WEBKIT_WEB_PROCESS_TERMINATED_BY_API), "was ended by the program");
}

}  // namespace
}  // namespace korvale::app
