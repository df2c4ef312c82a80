#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "core/runtime/notify.hpp"
#include "core/util/clock.hpp"

namespace korvale::cloud {

// The link's time: the monotonic clock of every deadline, the wall clock of the times it shows
// and stores, and the one wait of its loop. Tests move it by hand. Used from the link's thread.
class LinkTimer {
 public:
  using SteadyTime = util::Clock::SteadyTime;
  using WallTime = util::Clock::WallTime;

  virtual ~LinkTimer() = default;
  virtual SteadyTime now() = 0;
  virtual WallTime wall() = 0;
  // Ends when `deadline` is reached or `wake` gives a permit (or is stopped), whichever comes
  // first; true when the deadline was reached.
  virtual asio::awaitable<bool> sleep_until(SteadyTime deadline, runtime::Notify& wake) = 0;
};

// The system's clocks; the wait resumes on the awaiting coroutine's runtime.
std::shared_ptr<LinkTimer> system_timer();

}  // namespace korvale::cloud
