#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>

#include "core/runtime/detail/watch_state.hpp"

namespace korvale::runtime {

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
      : state_(state), mark_(std::make_shared<detail::WatchMark>(std::move(state), seen)) {}
  WatchReceiver(const WatchReceiver& other)
      : state_(other.state_), mark_(std::make_shared<detail::WatchMark>(*other.mark_)) {}
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) {
      state_ = other.state_;
      mark_ = std::make_shared<detail::WatchMark>(*other.mark_);
    }
    return *this;
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // The latest value; the seen mark stays.
  std::shared_ptr<const T> borrow() const { return state_->borrow(); }
  // The latest value, marked seen.
  std::shared_ptr<const T> borrow_and_update() { return state_->borrow(&mark_->seen); }
  bool has_changed() const { return version() != mark_->seen; }
  std::uint64_t version() const {
    std::uint64_t v = 0;
    state_->borrow(&v);
    return v;
  }
  std::uint64_t seen() const { return mark_->seen; }

  // Ends when a value newer than the seen one is there (and marks it seen), or fails once the
  // sender is gone and everything it sent was seen.
  asio::awaitable<std::expected<void, WatchClosed>> changed() { return detail::changed(mark_); }
  std::expected<void, WatchClosed> changed_blocking() { return detail::changed_blocking(*mark_); }
  // False when the time ran out first.
  std::expected<bool, WatchClosed> changed_blocking_for(std::chrono::nanoseconds timeout) {
    return detail::changed_blocking_for(*mark_, timeout);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  // Shared with a changed() in flight, which updates the mark when it ends.
  std::shared_ptr<detail::WatchMark> mark_;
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
