/*
 * Keeps the waits suspended on a runtime so that a stop can abandon them, and lets a plain thread
 * sleep until it is answered. A Gate holds each parked wait until unpark() or abandon_all() takes
 * it out. A ThreadWaiter accepts one signal, and the first to arrive decides.
 */
#include "core/runtime/detail/park.hpp"

#include <vector>

namespace korvale::runtime::detail {

namespace {
thread_local Gate* current_gate = nullptr;
}

bool Gate::close() {
  util::LockGuard lock(mutex_);
  return !std::exchange(closed_, true);
}

bool Gate::closed() const {
  util::SharedLockGuard lock(mutex_);
  return closed_;
}

void Gate::park(std::shared_ptr<Abandonable> parked) {
  util::LockGuard lock(parked_mutex_);
  // Read before the move empties `parked`.
  const Abandonable* key = parked.get();
  parked_.emplace(key, std::move(parked));
}

void Gate::unpark(const Abandonable* parked) {
  // Outlives the lock, so a destructor run by dropping the last reference can use this gate
  // without deadlock.
  std::shared_ptr<Abandonable> released;
  {
    util::LockGuard lock(parked_mutex_);
    auto it = parked_.find(parked);
    if (it == parked_.end()) return;
    released = std::move(it->second);
    parked_.erase(it);
  }
}

void Gate::abandon_all() {
  std::unordered_map<const Abandonable*, std::shared_ptr<Abandonable>> parked;
  {
    util::LockGuard lock(parked_mutex_);
    parked.swap(parked_);
  }
  // Outside the lock: an unwinding frame may answer waits that touch this gate again.
  for (auto& [key, p] : parked) p->abandon();
}

bool ThreadWaiter::resume(Signal value) {
  util::LockGuard lock(mutex_);
  if (signal_) return false;
  signal_ = value;
  woken_.notify_all();
  return true;
}

Signal ThreadWaiter::wait() {
  util::UniqueLock lock(mutex_);
  woken_.wait(lock, [&]() REQUIRES(mutex_) { return signal_.has_value(); });
  return *signal_;
}

Signal ThreadWaiter::wait_until(std::chrono::steady_clock::time_point deadline) {
  {
    util::UniqueLock lock(mutex_);
    if (woken_.wait_until(lock, deadline, [&]() REQUIRES(mutex_) { return signal_.has_value(); })) {
      return *signal_;
    }
  }
  // A signal may slip in between the two locks. resume() then changes nothing, and that signal is
  // returned in place of the timer.
  resume(Signal::timer);
  util::LockGuard lock(mutex_);
  return *signal_;
}

Gate* Gate::current() { return current_gate; }

void Gate::set_current(Gate* gate) { current_gate = gate; }

}  // namespace korvale::runtime::detail
