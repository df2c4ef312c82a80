/*
 * Checks SleepInhibitor against a fake backend that can hold, hang or fail on demand, and against
 * the captured log. The backend is called on the inhibitor's thread, so the tests wait for the
 * fake to reach a state before they rely on it. Once a release has joined the thread, the counters
 * are settled and can be compared directly.
 */
#include "core/inhibit/sleep_inhibitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/inhibit/fake_inhibit_backend.hpp"
#include "testing/log_capture.hpp"

namespace korvale::inhibit {
namespace {

using namespace std::chrono_literals;
using testkit::EnvGuard;
using testkit::FakeInhibitBackend;
using testkit::LogCapture;

constexpr auto kLimit = 10s;
constexpr std::string_view kHeld = "sleep inhibited while on air";

// Whether the text is logged n times within the limit.
bool wait_log(const LogCapture& logs, std::string_view text, std::size_t n) {
  return testkit::eventually([&] { return logs.count(text) >= n; }, kLimit);
}

// The switch starts out unset in each test, so a value in the surrounding environment cannot turn
// the inhibitor off.
class SleepInhibitorTest : public ::testing::Test {
 protected:
  EnvGuard switch_{std::string(SleepInhibitor::kSwitchVar), std::nullopt};
  std::shared_ptr<FakeInhibitBackend> backend_ = std::make_shared<FakeInhibitBackend>();
  LogCapture logs_;
};

TEST_F(SleepInhibitorTest, HoldsOnceOnItsOwnThreadUntilReleased) {
  SleepInhibitor inhibitor(backend_, kLimit);
  inhibitor.acquire();
  inhibitor.acquire();
  ASSERT_TRUE(backend_->wait_open(1, kLimit));
  // The line is logged only after the backend's acquire has returned, so an open hold does not
  // mean it is there yet. A release in between would give the hold back without logging it.
  ASSERT_TRUE(wait_log(logs_, kHeld, 1));
  EXPECT_TRUE(inhibitor.holding());

  inhibitor.release();
  EXPECT_FALSE(inhibitor.holding());
  EXPECT_EQ(backend_->open_holds(), 0u) << "release joined the thread, which gave the hold back";
  EXPECT_EQ(backend_->acquires(), 1u);
  // One acquire and one release, both made on the hold's thread and not on the caller's.
  EXPECT_EQ(backend_->callers(), (std::vector<std::string>{"sleep-inhibit", "sleep-inhibit"}));
  EXPECT_EQ(logs_.count(kHeld), 1u);

  const auto lines = logs_.entries().size();
  inhibitor.release();
  EXPECT_EQ(logs_.entries().size(), lines) << "a second release does nothing";
  EXPECT_EQ(backend_->releases(), 1u);

  inhibitor.acquire();
  ASSERT_TRUE(backend_->wait_open(1, kLimit));
  ASSERT_TRUE(wait_log(logs_, kHeld, 2)) << "a new hold, a new line";
  inhibitor.release();
  EXPECT_EQ(backend_->open_holds(), 0u);
  EXPECT_EQ(backend_->acquires(), 2u);
}

TEST_F(SleepInhibitorTest, DroppingTheInhibitorReleases) {
  {
    SleepInhibitor inhibitor(backend_, kLimit);
    inhibitor.acquire();
    ASSERT_TRUE(backend_->wait_open(1, kLimit));
  }
  // The destructor runs release, whose join makes these counts final.
  EXPECT_EQ(backend_->open_holds(), 0u);
  EXPECT_EQ(backend_->releases(), 1u);
}

// logind busy past the release: the caller goes on, and the hold the call finally returns is
// given back at once instead of keeping the system awake for good.
TEST_F(SleepInhibitorTest, AStuckBackendIsDetachedAndItsLateHoldGivenBack) {
  backend_->set_mode(FakeInhibitBackend::Mode::Hang);
  SleepInhibitor inhibitor(backend_, 50ms);
  inhibitor.acquire();
  // The release must find the thread inside the backend's acquire, where a stop cannot end it;
  // only then does the 50 ms join run out.
  ASSERT_TRUE(backend_->wait_hanging(kLimit));
  inhibitor.release();
  EXPECT_FALSE(inhibitor.holding());
  EXPECT_TRUE(logs_.contains(log::Level::debug, "sleep inhibitor thread still busy; detached"));

  backend_->let_go();
  ASSERT_TRUE(backend_->wait_acquired(1, kLimit));
  // A detached thread cannot be joined, so its release is polled for. It sees the stop before it
  // reaches the log line, hence the count of zero below.
  testkit::eventually([&] { return backend_->releases() >= 1; }, kLimit);
  EXPECT_EQ(backend_->releases(), 1u);
  EXPECT_EQ(backend_->open_holds(), 0u);
  EXPECT_EQ(logs_.count(kHeld), 0u) << "it never held while on air";
}

TEST_F(SleepInhibitorTest, TheSwitchTurnsItOffWhateverItsValue) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool holds;
  };
  // Being set is what counts, so "0" and "false" switch off just as "1" does. The last value is
  // not valid UTF-8, is treated as unset, and the hold is taken.
  const Case cases[] = {
      {"unset", std::nullopt, true}, {"empty", "", false}, {"zero", "0", false},
      {"false", "false", false},     {"one", "1", false},  {"not valid text", "\xff\xfe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeInhibitBackend>();
    LogCapture logs;
    EnvGuard value(std::string(SleepInhibitor::kSwitchVar), c.value);
    SleepInhibitor inhibitor(backend, kLimit);
    inhibitor.acquire();
    EXPECT_EQ(inhibitor.holding(), c.holds);
    if (c.holds) {
      ASSERT_TRUE(backend->wait_open(1, kLimit));
    }
    inhibitor.release();
    EXPECT_EQ(backend->acquires(), c.holds ? 1u : 0u);
    if (!c.holds) {
      EXPECT_TRUE(logs.entries().empty()) << logs.all_text();
    }
  }
}

TEST_F(SleepInhibitorTest, TheSwitchIsReadAtEveryAcquire) {
  SleepInhibitor inhibitor(backend_, kLimit);
  {
    EnvGuard off(std::string(SleepInhibitor::kSwitchVar), "");
    inhibitor.acquire();
    EXPECT_FALSE(inhibitor.holding());
  }
  // The guard has put back the unset variable, and the same inhibitor now holds: no earlier
  // reading is kept.
  inhibitor.acquire();
  EXPECT_TRUE(inhibitor.holding());
  ASSERT_TRUE(backend_->wait_open(1, kLimit));
  inhibitor.release();
}

TEST_F(SleepInhibitorTest, ABackendThatCannotHoldIsLoggedOnce) {
  backend_->set_mode(FakeInhibitBackend::Mode::Fail);
  SleepInhibitor inhibitor(backend_, kLimit);
  for (std::size_t n = 1; n <= 3; ++n) {
    inhibitor.acquire();
    ASSERT_TRUE(backend_->wait_acquired(n, kLimit));
    // Needed before the next attempt: a failed hold still counts as holding, and acquire would do
    // nothing.
    inhibitor.release();
  }
  const std::string line =
      "sleep inhibitor unavailable: " + std::string(FakeInhibitBackend::kFailure);
  // Three attempts log the same text three times, once as a warning and twice as debug, because
  // the threads share the inhibitor's flag.
  EXPECT_EQ(logs_.count(line), 3u);
  std::size_t warnings = 0;
  for (const auto& e : logs_.entries()) {
    if (e.message == line && e.level == log::Level::warn) ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << logs_.all_text();
  EXPECT_EQ(logs_.count(kHeld), 0u);
}

TEST_F(SleepInhibitorTest, WithoutABackendNothingIsHeld) {
  SleepInhibitor inhibitor(nullptr);
  // Returns at the null check before a thread is started, so release finds nothing to stop either.
  inhibitor.acquire();
  EXPECT_FALSE(inhibitor.holding());
  inhibitor.release();
  EXPECT_TRUE(logs_.entries().empty());
}

}  // namespace
}  // namespace korvale::inhibit
