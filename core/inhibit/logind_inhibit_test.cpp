/*
 * Runs LogindInhibit, alone and under SleepInhibitor, against a private D-Bus bus with a mock of
 * logind on it. The fixture points DBUS_SYSTEM_BUS_ADDRESS at that bus, and the backend opens a
 * new connection per acquire, so the variable's value at that moment decides where the call goes.
 * The mock's list of inhibitors is the evidence for a lock; it is polled, because it can lag
 * behind the calls made here.
 */
#include "core/inhibit/logind_inhibit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/inhibit/sleep_inhibitor.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/inhibit/logind_mock.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::inhibit {
namespace {

using namespace std::chrono_literals;
using testkit::DbusBus;
using testkit::EnvGuard;
using testkit::LogindMock;
using Inhibitors = std::vector<LogindMock::Inhibitor>;

constexpr auto kLimit = 20s;

// Spelled out instead of taken from LogindInhibit's constants, so that a change to one of them
// shows up here.
const LogindMock::Inhibitor kOurs{"sleep:idle", "Korvale Dudezodazoz", "Broadcasting live",
                                  "block"};

// A private bus in place of the system bus, logind's mock on it.
class LogindInhibitTest : public ::testing::Test {
 protected:
  // The mock is not started here, which leaves a bus without logind for the test that needs one.
  void SetUp() override {
    auto bus = DbusBus::start();
    ASSERT_TRUE(bus) << bus.error();
    bus_ = std::move(*bus);
    system_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_->address());
  }
  void start_logind() {
    auto mock = LogindMock::start(*bus_);
    ASSERT_TRUE(mock) << mock.error();
    logind_ = std::move(*mock);
  }
  // Waits until the mock lists exactly these inhibitors; the last list seen.
  Inhibitors wait_inhibitors(const Inhibitors& wanted) const {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      auto listed = logind_->inhibitors();
      EXPECT_TRUE(listed) << listed.error();
      // At the limit the last list is returned as it is, so the caller's comparison fails and
      // prints it.
      if (!listed || *listed == wanted || std::chrono::steady_clock::now() >= until) {
        return listed.value_or(Inhibitors{});
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Members are destroyed in reverse order: the mock goes first, then the variables are restored,
  // and the bus goes last.
  std::unique_ptr<DbusBus> bus_;
  std::optional<EnvGuard> system_;
  EnvGuard switch_{std::string(SleepInhibitor::kSwitchVar), std::nullopt};
  std::unique_ptr<LogindMock> logind_;
};

TEST_F(LogindInhibitTest, TheInhibitorHoldsASleepLockWhileOnAir) {
  start_logind();
  testkit::LogCapture logs;
  SleepInhibitor inhibitor(std::make_shared<LogindInhibit>(), kLimit);
  EXPECT_EQ(wait_inhibitors({}), Inhibitors{});

  inhibitor.acquire();
  EXPECT_EQ(wait_inhibitors({kOurs}), Inhibitors{kOurs}) << logind_->log();
  // logind lists the lock before its answer reaches us: a release in between gives the hold
  // back unannounced, so the line is awaited before the release.
  EXPECT_TRUE(testkit::eventually([&] { return logs.count("sleep inhibited while on air") == 1u; }))
      << logs.all_text();
  inhibitor.release();
  EXPECT_EQ(wait_inhibitors({}), Inhibitors{}) << "closing our descriptor ends the lock";
  EXPECT_EQ(logs.count("sleep inhibited while on air"), 1u) << logs.all_text();
}

TEST_F(LogindInhibitTest, TheHandleIsAPrivateDescriptorThatReleaseCloses) {
  start_logind();
  LogindInhibit backend;
  auto first = backend.acquire();
  ASSERT_TRUE(first) << first.error();
  auto second = backend.acquire();
  ASSERT_TRUE(second) << second.error();
  const int fd = static_cast<int>(first->id);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "no child inherits the lock";
  // Two holds of one backend are separate locks with equal descriptions, so the same entry is
  // listed twice and releasing the first leaves one.
  EXPECT_EQ(wait_inhibitors({kOurs, kOurs}).size(), 2u);

  backend.release(*first);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(wait_inhibitors({kOurs}), Inhibitors{kOurs});
  backend.release(*second);
  EXPECT_EQ(wait_inhibitors({}), Inhibitors{});
}

TEST_F(LogindInhibitTest, AMissingLogindOrBusIsAnErrorText) {
  LogindInhibit backend(kLimit);
  const auto no_logind = backend.acquire();
  ASSERT_FALSE(no_logind);
  EXPECT_EQ(no_logind.error(),
            "logind: The name org.freedesktop.login1 was not provided by any .service files");

  const testkit::TempDir dir;
  // Replaces the fixture's address with a socket path that does not exist; the backend meets it at
  // its next acquire.
  EnvGuard nowhere("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  const auto no_bus = backend.acquire();
  ASSERT_FALSE(no_bus);
  EXPECT_EQ(no_bus.error(), "system bus: No such file or directory");

  testkit::LogCapture logs;
  SleepInhibitor inhibitor(std::make_shared<LogindInhibit>(kLimit), kLimit);
  // No wait is needed between the two calls: the thread logs a failed acquire before it looks at
  // the stop, and release joins it within the limit.
  inhibitor.acquire();
  inhibitor.release();
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "sleep inhibitor unavailable: system bus: No such file or directory"))
      << logs.all_text();
}

}  // namespace
}  // namespace korvale::inhibit
