#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/audio/error.hpp"
#include "core/util/clock.hpp"

namespace korvale::audio {

// Whether an open input still delivers data or has failed. Shared by the capture side (device
// callbacks, producer threads), the processing thread and the loopback watcher. touch() and
// fail() never block, so they are safe on a device layer's thread.
class InputHealth {
 public:
  // A fresh health that reads `clock`; every opener touches it right away.
  static std::shared_ptr<InputHealth> create(util::ClockPtr clock = util::system_clock());

  explicit InputHealth(util::ClockPtr clock);

  // Records that the source delivered data now. One clock read and one atomic store.
  void touch();
  // The first failure wins; later messages are dropped. Never waits for the error lock.
  void fail(Error error);
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  // The first failure, if any.
  std::optional<Error> error() const;
  // Audio the capture side could not keep (the ring was full, or the layer lost some): one
  // atomic add, so it is safe in a device callback.
  void count_overrun() { overruns_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t overruns() const { return overruns_.load(std::memory_order_relaxed); }
  // Time since the last touch (zero when the clock is behind the last touch).
  std::chrono::nanoseconds silent_for() const;

  util::Clock::SteadyTime started() const { return started_; }
  std::uint64_t last_data_ms() const { return last_data_ms_.load(std::memory_order_relaxed); }

 private:
  std::uint64_t elapsed_ms() const;

  util::ClockPtr clock_;
  util::Clock::SteadyTime started_;
  std::atomic<std::uint64_t> last_data_ms_{0};
  std::atomic<std::uint64_t> overruns_{0};
  mutable std::mutex error_mutex_;
  std::optional<Error> error_;
  std::atomic<bool> failed_{false};
};

}  // namespace korvale::audio
