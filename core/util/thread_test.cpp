/*
 * Exercises named threads through their whole life: naming, timed joins, stop on destruction,
 * panics and optional signal stacks. Latches, promises and atomics fix the order of events between
 * the test and the threads it starts, so most outcomes don't hang on timing. State that a detached
 * thread may still touch is held by shared pointers, while threads joined within the test can
 * capture locals by reference. The panic observer and the signal-stack switch are process-wide, so
 * the tests that turn them on also turn them off.
 */
#include "core/util/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/panic.hpp"
#include "core/util/signal_stack.hpp"
#include "testing/log_capture.hpp"

namespace korvale::util {
namespace {

using namespace std::chrono_literals;

// Spins until the thread has left its body (tests must not depend on sleeps being long enough).
void wait_finished(const NamedThread& t) {
  while (!t.finished()) std::this_thread::yield();
}

TEST(ThreadName, OsNameIsFirstFifteenBytes) {
  EXPECT_EQ(os_thread_name("audio-processing"), "audio-processin");
  EXPECT_EQ(os_thread_name("sink-3-main"), "sink-3-main");

  // The name is read back from inside the thread, which shows that it was set before the body
  // began.
  std::promise<std::string> seen;
  auto t = NamedThread::spawn("input-watch default", [&] {
    char buf[32] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    seen.set_value(buf);
  });
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->name(), "input-watch default");
  EXPECT_EQ(seen.get_future().get(), "input-watch def");
}

TEST(JoinTimeout, FinishedThreadIsJoinedEvenWithZeroTime) {
  auto t = NamedThread::spawn("quick", [] {});
  ASSERT_TRUE(t.has_value());
  wait_finished(*t);
  EXPECT_TRUE(join_timeout(std::move(*t), 0ms));
}

TEST(JoinTimeout, UnfinishedThreadIsDetached) {
  // Captured by value as shared pointers, since the thread outlives its handle and must not depend
  // on this test's locals.
  auto release = std::make_shared<std::latch>(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto t = NamedThread::spawn("slow", [release, done] {
    release->wait();
    done->store(true);
  });
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(join_timeout(std::move(*t), 0ms));
  // A second thread takes the path that really polls: it blocks on the same latch for the full 20
  // ms, whereas the zero timeout above skips the loop.
  EXPECT_FALSE(
      join_timeout(std::move(*NamedThread::spawn("slow-2", [release] { release->wait(); })), 20ms));
  release->count_down();
  // The detached thread still runs to its end.
  while (!done->load()) std::this_thread::yield();
}

TEST(JoinTimeout, WaitsForThreadThatEndsWithinTheTime) {
  std::atomic<bool> go{false};
  auto t = NamedThread::spawn("soon", [&] {
    while (!go.load()) std::this_thread::yield();
  });
  ASSERT_TRUE(t.has_value());
  std::thread releaser([&] {
    std::this_thread::sleep_for(10ms);
    go.store(true);
  });
  // The 60 s limit is only a ceiling; the call returns at the first poll after the body ends, some
  // 10 ms in.
  EXPECT_TRUE(join_timeout(std::move(*t), 60s));
  releaser.join();
}

TEST(JoinTimeout, PanickedThreadCountsAsFinished) {
  testkit::LogCapture logs;
  auto t = NamedThread::spawn("core-start", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t.has_value());
  wait_finished(*t);
  EXPECT_EQ(t->panic(), "boom");
  // The line is present by now, because run() logs the panic before it sets the finished flag that
  // wait_finished() saw.
  EXPECT_TRUE(logs.contains(log::Level::error, "thread core-start panicked: boom"));
  EXPECT_TRUE(join_timeout(std::move(*t), 0ms));
}

TEST(NamedThread, DestructorStopsAndJoins) {
  std::atomic<bool> stopped{false};
  {
    auto t = NamedThread::spawn("worker", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      stopped.store(true);
    });
    ASSERT_TRUE(t.has_value());
    // The body is still spinning here, and panic() reports nothing until a thread has finished.
    EXPECT_FALSE(t->panic().has_value());
  }
  // Leaving the block ran the handle's destructor, which requested the stop and joined, so the
  // store has already happened.
  EXPECT_TRUE(stopped.load());
}

// The body replaces the handle that owns its own thread. Assignment calls join(), which recognises
// the calling thread and detaches it; a plain join would wait for itself.
TEST(NamedThread, HandleDroppedOnItsOwnThreadDoesNotDeadlock) {
  auto slot = std::make_shared<NamedThread>();
  std::latch started(1);
  auto left = std::make_shared<std::promise<void>>();
  auto t = NamedThread::spawn("self-drop", [slot, &started, left] {
    started.wait();
    *slot = NamedThread();  // the handle to this very thread is dropped here
    left->set_value();
  });
  ASSERT_TRUE(t.has_value());
  *slot = std::move(*t);
  // Released only after the handle is in the slot; otherwise the body could assign over an empty
  // handle and the case would not be tested.
  started.count_down();
  // The thread is detached by then, so this promise is the only way to learn that it got past the
  // assignment.
  left->get_future().get();
}

std::mutex observed_mutex;
std::vector<std::pair<std::string, std::string>> observed;

// Appends under the mutex because it is called on the panicking thread, not on the test's.
void observe(std::string_view where, std::string_view what) noexcept {
  std::lock_guard lock(observed_mutex);
  observed.emplace_back(where, what);
}

TEST(NamedThread, PanicsReachTheObserverOnce) {
  testkit::LogCapture logs;
  set_panic_observer(observe);
  // The unary plus turns each lambda into a plain function pointer, giving both the one type that
  // the list needs. The int covers the branch for exceptions not derived from std::exception.
  for (auto body : {+[] { throw std::runtime_error("boom"); }, +[] { throw 42; }}) {
    auto t = NamedThread::spawn("core-start", body);
    ASSERT_TRUE(t.has_value());
    // Joining inside the loop fixes the order of the two records compared at the end.
    t->join();
  }
  auto quiet = NamedThread::spawn("quiet", [] {});
  ASSERT_TRUE(quiet.has_value());
  quiet->join();
  // With the observer removed, the next panic must add no record; nor may the quiet thread, which
  // ended normally.
  set_panic_observer(nullptr);
  auto unobserved = NamedThread::spawn("unobserved", [] { throw std::runtime_error("x"); });
  ASSERT_TRUE(unobserved.has_value());
  unobserved->join();
  std::lock_guard lock(observed_mutex);
  EXPECT_EQ(observed, (std::vector<std::pair<std::string, std::string>>{
                          {"core-start", "boom"}, {"core-start", "unknown exception"}}));
}

// The alternate stack a thread's body runs with: its size, or 0 for none.
std::size_t signal_stack_size() {
  stack_t now{};
  if (::sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE)) return 0;
  return now.ss_size;
}

TEST(NamedThread, SignalStacksWhileAsked) {
  // What any thread has without asking (a sanitizer may give every thread one of its own).
  std::size_t plain = 0;
  std::thread([&] { plain = signal_stack_size(); }).join();
  // If the default size equalled kBytes, the on and off cases below could not be told apart.
  ASSERT_NE(plain, SignalStack::kBytes);
  // Ends with false, so the switch is off again for later tests.
  for (const bool on : {true, false}) {
    set_thread_signal_stacks(on);
    std::promise<std::size_t> size;
    // Measured inside the body, since an alternate signal stack belongs to one thread and the
    // test's own would say nothing.
    auto t = NamedThread::spawn("stacked", [&] { size.set_value(signal_stack_size()); });
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(size.get_future().get(), on ? SignalStack::kBytes : plain) << on;
  }
}

}  // namespace
}  // namespace korvale::util
