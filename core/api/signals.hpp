#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/util/mutex.hpp"

namespace korvale::api {

// Hears every mark of the change block; installed by the engine so that its tasks wait for a
// change instead of looking for one. ring() runs on the marking thread with the block's listener
// lock held: it must only wake someone, never wait or mark again.
class ChangeListener {
 public:
  virtual ~ChangeListener() = default;
  virtual void ring() = 0;
};

// The change block shared (through std::shared_ptr) by the engine, the audio engine and every
// stream sender. The counters and the flag are lock-free; a mark takes the listener lock only
// while a listener is installed. Any thread but the audio callback's.
struct Signals {
  // Stream senders that reached "connected"; the title task resends the title when it moves.
  std::atomic<std::uint64_t> sink_connects{0};
  // Changes of the input's state; read by the input-device task.
  std::atomic<std::uint64_t> input_changes{0};
  // Starts set so that the snapshot publisher's first tick builds a snapshot.
  std::atomic<bool> dirty{true};

  void mark_dirty() {
    dirty.store(true, std::memory_order_release);
    ring();
  }
  // The publisher's take: a change made while it builds is seen on its next tick.
  bool take_dirty() { return dirty.exchange(false, std::memory_order_acq_rel); }

  // Replaces the listener (none: removes it). Once this returns, the previous one is rung no
  // more.
  void listen(std::shared_ptr<ChangeListener> listener) {
    std::shared_ptr<ChangeListener> previous;
    util::LockGuard guard(listener_mutex_);
    previous = std::exchange(listener_, std::move(listener));
    listening_.store(listener_ != nullptr, std::memory_order_release);
  }
  // Rings the listener without a mark: a change that the snapshot does not show.
  void ring() {
    if (!listening_.load(std::memory_order_acquire)) return;
    util::LockGuard guard(listener_mutex_);
    if (listener_) listener_->ring();
  }

 private:
  std::atomic<bool> listening_{false};
  util::Mutex listener_mutex_;
  std::shared_ptr<ChangeListener> listener_ GUARDED_BY(listener_mutex_);
};

}  // namespace korvale::api
