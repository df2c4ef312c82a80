/*
 * Wakes coroutines and blocked threads with a permit, a stop or a timeout. A wait first tries to
 * take what is ready, then hands a one-shot waiter to the shared state, which looks again under
 * its mutex, so that a signal arriving between the two steps is not lost. A notify goes to the
 * oldest waiter that still accepts it, or is kept for the next wait; a stop is final. Coroutines
 * hold the state, not the Notify, while suspended.
 */
#include "core/runtime/notify.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <deque>
#include <optional>
#include <vector>

#include "core/runtime/detail/park.hpp"
#include "core/util/mutex.hpp"

namespace korvale::runtime {

using detail::Resumer;
using detail::Signal;

namespace {
Wakeup to_wakeup(Signal signal) {
  switch (signal) {
    case Signal::timer:
      return Wakeup::timer;
    case Signal::permit:
      return Wakeup::permit;
    // Stop is the only other signal sent here; the rest of the enum belongs to other kinds of
    // wait.
    default:
      return Wakeup::stop;
  }
}
}  // namespace

// While a permit is stored or the stop is set, the queue is empty: add() queues only when neither
// holds.
struct Notify::State {
  // Takes the permit; the stop wins over it.
  std::optional<Wakeup> try_ready() {
    util::LockGuard lock(mutex);
    if (stopped) return Wakeup::stop;
    if (std::exchange(permit, false)) return Wakeup::permit;
    return std::nullopt;
  }

  // Queues the waiter, or wakes it at once when a permit or the stop is there already.
  void add(std::shared_ptr<Resumer<Signal>> waiter) {
    util::LockGuard lock(mutex);
    if (stopped) {
      waiter->resume(Signal::stop);
    } else if (permit) {
      // A waiter already woken by its timer refuses, and the permit stays for the next one.
      if (waiter->resume(Signal::permit)) permit = false;
    } else {
      waiters.push_back(std::move(waiter));
    }
  }

  // A waiter that ended on its own (the timer) leaves the queue.
  void forget(const Resumer<Signal>* waiter) {
    // Declared before the lock so that it is released after the unlock: dropping the last
    // reference may destroy a continuation.
    std::shared_ptr<Resumer<Signal>> gone;
    util::LockGuard lock(mutex);
    auto it = std::find_if(waiters.begin(), waiters.end(),
                           [&](const auto& w) { return w.get() == waiter; });
    if (it == waiters.end()) return;
    gone = std::move(*it);
    waiters.erase(it);
  }

  mutable util::Mutex mutex;
  // A flag, not a count: two notifies with nobody waiting let one wait through.
  bool permit GUARDED_BY(mutex) = false;
  bool stopped GUARDED_BY(mutex) = false;
  std::deque<std::shared_ptr<Resumer<Signal>>> waiters GUARDED_BY(mutex);
};

Notify::Notify() : state_(std::make_shared<State>()) {}

void Notify::notify() {
  std::vector<std::shared_ptr<Resumer<Signal>>> passed;
  util::LockGuard lock(state_->mutex);
  if (state_->stopped) return;
  while (!state_->waiters.empty()) {
    passed.push_back(std::move(state_->waiters.front()));
    state_->waiters.pop_front();
    // A waiter that its timer woke meanwhile does not take the permit.
    if (passed.back()->resume(Signal::permit)) return;
  }
  state_->permit = true;
}

void Notify::stop() {
  // Swapped out in the same locked step that sets stopped, so a later waiter gets the stop from
  // add() and none is missed.
  std::deque<std::shared_ptr<Resumer<Signal>>> waiters;
  {
    util::LockGuard lock(state_->mutex);
    state_->stopped = true;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w->resume(Signal::stop);
}

bool Notify::stopped() const {
  util::LockGuard lock(state_->mutex);
  return state_->stopped;
}

asio::awaitable<Wakeup> Notify::wait() { return wait_on(state_); }

asio::awaitable<Wakeup> Notify::sleep_or_wake(std::chrono::nanoseconds duration) {
  return sleep_on(state_, duration);
}

Wakeup Notify::wait_blocking() {
  if (auto ready = state_->try_ready()) return *ready;
  auto waiter = std::make_shared<detail::ThreadWaiter>();
  state_->add(waiter);
  return to_wakeup(waiter->wait());
}

Wakeup Notify::sleep_or_wake_blocking(std::chrono::nanoseconds duration) {
  if (auto ready = state_->try_ready()) return *ready;
  auto waiter = std::make_shared<detail::ThreadWaiter>();
  state_->add(waiter);
  const Signal signal = waiter->wait_until(std::chrono::steady_clock::now() + duration);
  // After a timeout the waiter is still queued and must be removed; after a permit or stop this
  // finds nothing.
  state_->forget(waiter.get());
  return to_wakeup(signal);
}

asio::awaitable<Wakeup> Notify::wait_on(std::shared_ptr<State> state) {
  if (auto ready = state->try_ready()) co_return *ready;
  auto arm = [state](std::shared_ptr<Resumer<Signal>> waiter) { state->add(std::move(waiter)); };
  const Signal signal = co_await detail::park<Signal>(std::move(arm));
  co_return to_wakeup(signal);
}

asio::awaitable<Wakeup> Notify::sleep_on(std::shared_ptr<State> state,
                                         std::chrono::nanoseconds duration) {
  if (auto ready = state->try_ready()) co_return *ready;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  std::shared_ptr<Resumer<Signal>> parked;
  auto arm = [&state, &timer, &parked](std::shared_ptr<Resumer<Signal>> waiter) {
    // Set before the timer or the state can resume the coroutine, which reads it afterwards.
    parked = waiter;
    timer.async_wait([waiter](const asio::error_code& ec) {
      // A cancelled timer arrives here with an error and must not count as a timeout.
      if (!ec) waiter->resume(Signal::timer);
    });
    state->add(std::move(waiter));
  };
  const Signal signal = co_await detail::park<Signal>(std::move(arm));
  timer.cancel();
  state->forget(parked.get());
  co_return to_wakeup(signal);
}

}  // namespace korvale::runtime
