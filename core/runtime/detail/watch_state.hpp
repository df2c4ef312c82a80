#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/runtime/detail/resumer.hpp"
#include "core/util/mutex.hpp"

namespace korvale::runtime {

// changed() after the sender was dropped and every value was seen.
struct WatchClosed {
  bool operator==(const WatchClosed&) const = default;
};

// Not for use outside core/runtime.
namespace detail {

// What a watch's waits need, whatever its value: the version, the close and the waiters. The
// waits themselves are compiled once, in watch.cpp, so that holding a receiver costs its user
// none of the runtime's Asio machinery.
class WatchCore {
 public:
  using Decided = std::optional<std::expected<void, WatchClosed>>;

  // A value newer than `seen` marks it seen and is a change; else a closed watch fails; else
  // nothing is decided yet.
  Decided check(std::uint64_t& seen) const;
  // Wakes the waiter at once when a change or the close is there already.
  void add_waiter(std::shared_ptr<Resumer<Signal>> waiter, std::uint64_t seen);
  void forget(const Resumer<Signal>* waiter);
  void close();

 protected:
  using Waiters = std::vector<std::shared_ptr<Resumer<Signal>>>;
  static void wake(const Waiters& woken, Signal why);

  mutable util::Mutex mutex_;
  std::uint64_t version_ GUARDED_BY(mutex_) = 0;
  bool closed_ GUARDED_BY(mutex_) = false;
  Waiters waiters_ GUARDED_BY(mutex_);
};

template <class T>
class WatchState final : public WatchCore {
 public:
  explicit WatchState(T initial) : value_(std::make_shared<const T>(std::move(initial))) {}

  bool send(T next) {
    Waiters woken;
    {
      util::LockGuard lock(mutex_);
      if (*value_ == next) return false;
      value_ = std::make_shared<const T>(std::move(next));
      ++version_;
      woken.swap(waiters_);
    }
    wake(woken, Signal::changed);
    return true;
  }

  std::shared_ptr<const T> borrow(std::uint64_t* seen_version = nullptr) const {
    util::LockGuard lock(mutex_);
    if (seen_version) *seen_version = version_;
    return value_;
  }

 private:
  std::shared_ptr<const T> value_ GUARDED_BY(mutex_);
};

// One receiver's view: the watch and the version it has seen.
struct WatchMark {
  std::shared_ptr<WatchCore> core;
  std::uint64_t seen = 0;
};

asio::awaitable<std::expected<void, WatchClosed>> changed(std::shared_ptr<WatchMark> mark);
std::expected<void, WatchClosed> changed_blocking(WatchMark& mark);
std::expected<bool, WatchClosed> changed_blocking_for(WatchMark& mark,
                                                      std::chrono::nanoseconds timeout);

}  // namespace detail

}  // namespace korvale::runtime
