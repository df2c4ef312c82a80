#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/runtime/park.hpp"

namespace korvale::runtime {

// changed() after the sender was dropped and every value was seen.
struct WatchClosed {
  bool operator==(const WatchClosed&) const = default;
};

namespace detail {

template <class T>
struct WatchState {
  using Waiters = std::vector<std::shared_ptr<Resumer<Signal>>>;

  explicit WatchState(T initial) : value(std::make_shared<const T>(std::move(initial))) {}

  bool send(T next) {
    Waiters woken;
    {
      std::lock_guard lock(mutex);
      if (*value == next) return false;
      value = std::make_shared<const T>(std::move(next));
      ++version;
      woken.swap(waiters);
    }
    for (auto& w : woken) w->resume(Signal::changed);
    return true;
  }

  void close() {
    Waiters woken;
    {
      std::lock_guard lock(mutex);
      closed = true;
      woken.swap(waiters);
    }
    for (auto& w : woken) w->resume(Signal::closed);
  }

  std::shared_ptr<const T> borrow(std::uint64_t* seen_version = nullptr) const {
    std::lock_guard lock(mutex);
    if (seen_version) *seen_version = version;
    return value;
  }

  // A value newer than `seen` marks it seen and is a change; else a closed watch fails; else
  // nothing is decided yet.
  std::optional<std::expected<void, WatchClosed>> check(std::uint64_t& seen) const {
    std::lock_guard lock(mutex);
    return check_locked(seen);
  }

  // Wakes the waiter at once when a change or the close is there already.
  void add_waiter(std::shared_ptr<Resumer<Signal>> waiter, std::uint64_t seen) {
    std::unique_lock lock(mutex);
    if (version != seen || closed) {
      lock.unlock();
      waiter->resume(Signal::changed);
      return;
    }
    waiters.push_back(std::move(waiter));
  }

  void forget(const Resumer<Signal>* waiter) {
    std::shared_ptr<Resumer<Signal>> gone;
    std::lock_guard lock(mutex);
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (it->get() == waiter) {
        gone = std::move(*it);
        waiters.erase(it);
        return;
      }
    }
  }

  mutable std::mutex mutex;
  std::shared_ptr<const T> value;
  std::uint64_t version = 0;
  bool closed = false;
  Waiters waiters;

 private:
  std::optional<std::expected<void, WatchClosed>> check_locked(std::uint64_t& seen) const {
    if (version != seen) {
      seen = version;
      return std::expected<void, WatchClosed>();
    }
    if (closed) return std::unexpected(WatchClosed{});
    return std::nullopt;
  }
};

// One receiver's view: the state and the version it has seen.
template <class T>
struct WatchMark {
  std::shared_ptr<WatchState<T>> state;
  std::uint64_t seen = 0;
};

}  // namespace detail

template <class T>
class WatchReceiver;

// The sending end of a latest-value channel: holds the latest value and its version; a send
// that equals the latest (operator==) changes nothing and wakes nobody. Dropping the sender
// closes the channel. Any thread.
template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial)
      : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // True when the value differed from the latest and was sent.
  bool send(T value) { return state_->send(std::move(value)); }
  std::shared_ptr<const T> borrow() const { return state_->borrow(); }
  std::uint64_t version() const {
    std::uint64_t v = 0;
    state_->borrow(&v);
    return v;
  }
  // A receiver that has seen the latest value.
  WatchReceiver<T> subscribe() const;

 private:
  void close() {
    if (state_) state_->close();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// A receiving end with its own seen mark; a copy has seen what the original had. The borrowed
// value is shared and immutable, so holding it blocks nobody. Use one receiver from one thread
// at a time; the awaitable form resumes on the awaiting coroutine's own runtime.
template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : mark_(
            std::make_shared<detail::WatchMark<T>>(detail::WatchMark<T>{std::move(state), seen})) {}
  WatchReceiver(const WatchReceiver& other)
      : mark_(std::make_shared<detail::WatchMark<T>>(*other.mark_)) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) mark_ = std::make_shared<detail::WatchMark<T>>(*other.mark_);
    return *this;
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // The latest value; the seen mark stays.
  std::shared_ptr<const T> borrow() const { return mark_->state->borrow(); }
  // The latest value, marked seen.
  std::shared_ptr<const T> borrow_and_update() { return mark_->state->borrow(&mark_->seen); }
  bool has_changed() const { return version() != mark_->seen; }
  std::uint64_t version() const {
    std::uint64_t v = 0;
    mark_->state->borrow(&v);
    return v;
  }
  std::uint64_t seen() const { return mark_->seen; }

  // Ends when a value newer than the seen one is there (and marks it seen), or fails once the
  // sender is gone and everything it sent was seen.
  asio::awaitable<std::expected<void, WatchClosed>> changed() { return changed_on(mark_); }
  std::expected<void, WatchClosed> changed_blocking() {
    for (;;) {
      if (auto decided = mark_->state->check(mark_->seen)) return *decided;
      auto waiter = std::make_shared<detail::ThreadWaiter>();
      mark_->state->add_waiter(waiter, mark_->seen);
      waiter->wait();
    }
  }
  // False when the time ran out first.
  std::expected<bool, WatchClosed> changed_blocking_for(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto decided = mark_->state->check(mark_->seen)) {
        if (!*decided) return std::unexpected(WatchClosed{});
        return true;
      }
      auto waiter = std::make_shared<detail::ThreadWaiter>();
      mark_->state->add_waiter(waiter, mark_->seen);
      if (waiter->wait_until(deadline) == detail::Signal::timer) {
        mark_->state->forget(waiter.get());
        return false;
      }
    }
  }

 private:
  static asio::awaitable<std::expected<void, WatchClosed>> changed_on(
      std::shared_ptr<detail::WatchMark<T>> mark) {
    for (;;) {
      if (auto decided = mark->state->check(mark->seen)) co_return *decided;
      auto arm = [mark](std::shared_ptr<detail::Resumer<detail::Signal>> waiter) {
        mark->state->add_waiter(std::move(waiter), mark->seen);
      };
      co_await detail::park<detail::Signal>(std::move(arm));
    }
  }

  // Shared with a changed() in flight, which updates the mark when it ends.
  std::shared_ptr<detail::WatchMark<T>> mark_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t v = 0;
  state_->borrow(&v);
  return WatchReceiver<T>(state_, v);
}

// A channel holding `initial`, and a receiver that has seen it.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  WatchSender<T> sender(std::move(initial));
  auto receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace korvale::runtime
