#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace korvale::runtime {

// What ended a wait on a Notify.
enum class Wakeup { timer, permit, stop };

// A wake-up call with one stored permit and a sticky stop. notify() hands the permit to the
// longest waiting waiter, or keeps it for the next wait: two permits before a wait are one.
// stop() wakes every waiter, and every later wait ends at once with Wakeup::stop.
// Any thread; the awaitable forms resume on the awaiting coroutine's own runtime.
class Notify {
 public:
  Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  void stop();
  bool stopped() const;

  // Ends on a permit or the stop.
  asio::awaitable<Wakeup> wait();
  Wakeup wait_blocking();
  // Ends on the timer, a permit or the stop, and says which.
  asio::awaitable<Wakeup> sleep_or_wake(std::chrono::nanoseconds duration);
  Wakeup sleep_or_wake_blocking(std::chrono::nanoseconds duration);

 private:
  struct State;
  static asio::awaitable<Wakeup> wait_on(std::shared_ptr<State> state);
  static asio::awaitable<Wakeup> sleep_on(std::shared_ptr<State> state,
                                          std::chrono::nanoseconds duration);

  // Shared with the waits in flight, so that a wait outlives nothing it uses.
  std::shared_ptr<State> state_;
};

}  // namespace korvale::runtime
