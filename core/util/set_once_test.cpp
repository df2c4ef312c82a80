/*
 * Checks the write-once cell from three sides: which value stays, when values are freed, and what
 * concurrent threads see. The first two tests run on one thread and compare addresses and live
 * counts. The last releases setters and readers together, then judges the totals after every
 * thread has been joined.
 */
#include "core/util/set_once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvale::util {
namespace {

TEST(SetOnce, TheFirstValueStaysAndLaterOnesAreDropped) {
  SetOnce<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  const std::string* first = cell.get();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(cell.set("second"));
  // Comparing addresses, not just text, shows that the refused set() left the stored object itself
  // in place.
  EXPECT_EQ(cell.get(), first);
  EXPECT_EQ(*cell.get(), "first");
}

// Counts the live copies of itself through a shared counter.
struct Counted {
  explicit Counted(std::shared_ptr<std::atomic<int>> live) : live_(std::move(live)) { ++*live_; }
  Counted(const Counted& other) : live_(other.live_) { ++*live_; }
  // Copies the shared pointer even when moving, because the moved-from object's destructor still
  // has to decrement through its own live_.
  Counted(Counted&& other) noexcept : live_(other.live_) { ++*live_; }
  ~Counted() { --*live_; }
  std::shared_ptr<std::atomic<int>> live_;
};

TEST(SetOnce, KeepsOneValueAndFreesItWithTheHolder) {
  auto live = std::make_shared<std::atomic<int>>(0);
  {
    SetOnce<Counted> cell;
    EXPECT_TRUE(cell.set(Counted(live)));
    EXPECT_EQ(live->load(), 1);
    EXPECT_FALSE(cell.set(Counted(live)));
    EXPECT_EQ(live->load(), 1) << "a dropped value is freed at once";
  }
  EXPECT_EQ(live->load(), 0);
}

TEST(SetOnce, OneOfRacingSettersWinsAndReadersSeeNothingOrItsValue) {
  constexpr int kSetters = 4;
  constexpr int kReaders = 2;
  SetOnce<int> cell;
  // Holds all 4 + 2 = 6 threads until the last has started, so that the set() calls really
  // compete.
  std::latch start(kSetters + kReaders);
  std::atomic<int> wins{0};
  std::atomic<bool> stray{false};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kSetters; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (cell.set(i)) ++wins;
    });
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      const int* seen = nullptr;
      while (!(seen = cell.get())) std::this_thread::yield();
      // The value a reader saw first is the one every later read sees.
      for (int n = 0; n < 1000; ++n) {
        if (cell.get() != seen || *cell.get() != *seen) stray = true;
      }
    });
  }
  // Destroying the jthreads joins them, so wins and stray are final below. The readers' wait ends
  // because one setter must succeed.
  threads.clear();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_FALSE(stray.load());
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_GE(*cell.get(), 0);
  EXPECT_LT(*cell.get(), kSetters);
}

}  // namespace
}  // namespace korvale::util
