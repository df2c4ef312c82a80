#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/util/clock.hpp"

namespace korvale::testkit {

// A clock that moves only when the test moves it; steady and wall time move together. Steady
// time starts far from zero, so that "now minus an interval" stays a plain time point; wall time
// starts at 2024-03-05T07:08:09Z. Any thread.
class ManualClock : public util::Clock {
 public:
  static constexpr SteadyTime kSteadyStart{std::chrono::seconds(1'000'000)};
  static constexpr WallTime kWallStart{std::chrono::seconds(1'709'622'489)};

  SteadyTime steady() override { return kSteadyStart + elapsed(); }
  WallTime wall() override {
    return kWallStart + std::chrono::duration_cast<WallTime::duration>(elapsed());
  }
  // Time jumps to the deadline at once (never back).
  void sleep_until(SteadyTime deadline) override {
    const std::int64_t target =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - kSteadyStart).count();
    std::int64_t now = ns_.load();
    while (now < target && !ns_.compare_exchange_weak(now, target)) {
    }
  }

  void advance(std::chrono::nanoseconds by) { ns_.fetch_add(by.count()); }

 private:
  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(ns_.load()); }

  std::atomic<std::int64_t> ns_{0};
};

}  // namespace korvale::testkit
