#include "core/util/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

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
  auto release = std::make_shared<std::latch>(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto t = NamedThread::spawn("slow", [release, done] {
    release->wait();
    done->store(true);
  });
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(join_timeout(std::move(*t), 0ms));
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
  EXPECT_TRUE(join_timeout(std::move(*t), 60s));
  releaser.join();
}

TEST(JoinTimeout, PanickedThreadCountsAsFinished) {
  testkit::LogCapture logs;
  auto t = NamedThread::spawn("core-start", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t.has_value());
  wait_finished(*t);
  EXPECT_EQ(t->panic(), "boom");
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
    EXPECT_FALSE(t->panic().has_value());
  }
  EXPECT_TRUE(stopped.load());
}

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
  started.count_down();
  left->get_future().get();
}

}  // namespace
}  // namespace korvale::util
