/*
 * Waiting for a newer version is a loop: compare the version with the caller's seen mark, register
 * a waiter, sleep, compare again. The coroutine form parks and the two blocking forms sleep on a
 * ThreadWaiter, but a change or a close is reported from check(), not from the signal that ended
 * the sleep. One mutex guards the version, the closed flag and the waiter list, and waiters are
 * resumed here only after it is released.
 */
#include "core/runtime/watch.hpp"

#include "core/runtime/detail/park.hpp"

namespace korvale::runtime::detail {

WatchCore::Decided WatchCore::check(std::uint64_t& seen) const {
  util::LockGuard lock(mutex_);
  // The version comes before the closed flag so that a last value is not lost: with seen 0,
  // version 1 and closed, the first check succeeds and sets seen to 1, and the second fails.
  if (version_ != seen) {
    seen = version_;
    return std::expected<void, WatchClosed>();
  }
  if (closed_) return std::unexpected(WatchClosed{});
  return std::nullopt;
}

void WatchCore::add_waiter(std::shared_ptr<Resumer<Signal>> waiter, std::uint64_t seen) {
  {
    util::LockGuard lock(mutex_);
    // The state may have moved since check() let go of the mutex. Testing again under the lock
    // resumes such a waiter at once; otherwise it would sleep through a change that has already
    // happened.
    if (version_ == seen && !closed_) {
      waiters_.push_back(std::move(waiter));
      return;
    }
  }
  waiter->resume(Signal::changed);
}

void WatchCore::forget(const Resumer<Signal>* waiter) {
  // Declared before the lock, so the waiter's reference is released after the mutex.
  std::shared_ptr<Resumer<Signal>> gone;
  util::LockGuard lock(mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->get() == waiter) {
      gone = std::move(*it);
      waiters_.erase(it);
      return;
    }
  }
}

void WatchCore::close() {
  Waiters woken;
  {
    util::LockGuard lock(mutex_);
    closed_ = true;
    woken.swap(waiters_);
  }
  wake(woken, Signal::closed);
}

void WatchCore::wake(const Waiters& woken, Signal why) {
  for (const auto& w : woken) w->resume(why);
}

asio::awaitable<std::expected<void, WatchClosed>> changed(std::shared_ptr<WatchMark> mark) {
  for (;;) {
    if (auto decided = mark->core->check(mark->seen)) co_return *decided;
    auto arm = [mark](std::shared_ptr<Resumer<Signal>> waiter) {
      mark->core->add_waiter(std::move(waiter), mark->seen);
    };
    co_await park<Signal>(std::move(arm));
  }
}

std::expected<void, WatchClosed> changed_blocking(WatchMark& mark) {
  for (;;) {
    if (auto decided = mark.core->check(mark.seen)) return *decided;
    auto waiter = std::make_shared<ThreadWaiter>();
    mark.core->add_waiter(waiter, mark.seen);
    waiter->wait();
  }
}

std::expected<bool, WatchClosed> changed_blocking_for(WatchMark& mark,
                                                      std::chrono::nanoseconds timeout) {
  // Fixed once, so further rounds of the loop do not extend the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto decided = mark.core->check(mark.seen)) {
      if (!*decided) return std::unexpected(WatchClosed{});
      return true;
    }
    auto waiter = std::make_shared<ThreadWaiter>();
    mark.core->add_waiter(waiter, mark.seen);
    if (waiter->wait_until(deadline) == Signal::timer) {
      // The waiter may still be listed and would stay there until the next wake. A change that
      // arrives just now is not lost, since the seen mark has not moved.
      mark.core->forget(waiter.get());
      return false;
    }
  }
}

}  // namespace korvale::runtime::detail
