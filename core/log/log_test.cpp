/*
 * Checks what receivers get to see: escaped values, lines dropped by a target's level, and no call
 * after removal. The first two tests read entries back from a capture. The removal test uses two
 * promises to hold its own receiver inside a call while another thread tries to remove it. The
 * last test calls escape directly.
 */
#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testing/log_capture.hpp"

namespace korvale::log {
namespace {

TEST(Log, InterpolatedValuesCannotForgeLines) {
  testkit::LogCapture cap;
  info("test", "title is {} ({} bytes)", std::string("A\r\nERROR fake line"), 42);
  with(Level::warn, "test", "field line", {{"server", "x\ny"}});
  auto e = cap.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].message, "title is A\\r\\nERROR fake line (42 bytes)");
  EXPECT_EQ(e[0].target, "test");
  EXPECT_EQ(e[1].level, Level::warn);
  EXPECT_EQ(e[1].fields.at(0).value, "x\\ny");
}

TEST(Log, TargetLevelDropsQuieterLines) {
  testkit::LogCapture cap;
  set_target_level("quiet", Level::warn);
  info("quiet", "dropped");
  warn("quiet", "kept");
  EXPECT_FALSE(cap.contains("dropped"));
  EXPECT_TRUE(cap.contains(Level::warn, "kept"));
}

// A receiver being removed may be in a call on another thread: removal waits for that call, and
// afterwards the receiver is never called again (its captures may be gone). A receiver that logs
// itself does not deadlock.
TEST(Log, RemovingAReceiverWaitsForItsCallInFlight) {
  using namespace std::chrono_literals;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> first{true};
  const int id = add_receiver([&](const Entry& e) {
    // The receiver's own line goes to the target "inner"; leaving here keeps it out of the count.
    if (e.target != "slow") return;
    ++calls;
    if (first.exchange(false)) {
      info("inner", "a receiver that logs");
      entered.set_value();
      released.wait();
    }
  });
  std::thread logger([] { info("slow", "held in the receiver"); });
  // Waits until the receiver is inside its call, so that the removal surely meets one in flight.
  entered.get_future().wait();
  auto removed = std::async(std::launch::async, [&] { remove_receiver(id); });
  // An expectation, not an assertion: returning here would skip the release and leave the receiver
  // blocked.
  EXPECT_EQ(removed.wait_for(200ms), std::future_status::timeout)
      << "removal returned while the receiver was still running";
  release.set_value();
  removed.wait();
  logger.join();
  info("slow", "after the removal");
  EXPECT_EQ(calls.load(), 1);
}

TEST(Log, EscapeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é", "plain é"}, {"a\tb", "a\\tb"}, {std::string("\x01\x7f", 2), "\\u{1}\\u{7f}"}};
  for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvale::log
