/*
 * Keeps the last delivery as whole milliseconds since creation, which fits one atomic integer, and
 * latches the first failure behind a flag that is never lowered.
 */
#include "core/audio/input_health.hpp"

#include <algorithm>
#include <utility>

namespace korvale::audio {

std::shared_ptr<InputHealth> InputHealth::create(util::ClockPtr clock) {
  return std::make_shared<InputHealth>(std::move(clock));
}

InputHealth::InputHealth(util::ClockPtr clock)
    : clock_(std::move(clock)), started_(clock_->steady()) {}

std::uint64_t InputHealth::elapsed_ms() const {
  const auto elapsed = clock_->steady() - started_;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void InputHealth::touch() { last_data_ms_.store(elapsed_ms(), std::memory_order_relaxed); }

void InputHealth::fail(Error error) {
  {
    // If the lock is busy the text is lost, but the input still counts as failed.
    std::unique_lock lock(error_mutex_, std::try_to_lock);
    if (lock.owns_lock() && !error_) error_ = std::move(error);
  }
  failed_.store(true, std::memory_order_release);
}

std::optional<Error> InputHealth::error() const {
  std::lock_guard lock(error_mutex_);
  return error_;
}

std::chrono::nanoseconds InputHealth::silent_for() const {
  const auto elapsed = clock_->steady() - started_;
  const auto silent = elapsed - std::chrono::milliseconds(last_data_ms());
  // A touch may land after the clock was read above: 10.2 ms elapsed minus a stored 12 ms gives
  // -1.8 ms, reported as zero.
  return std::max<std::chrono::nanoseconds>(silent, std::chrono::nanoseconds::zero());
}

}  // namespace korvale::audio
