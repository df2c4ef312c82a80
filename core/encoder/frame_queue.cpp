#include "core/encoder/frame_queue.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace korvale::encoder {

std::size_t frame_queue_capacity(std::uint32_t sample_rate) {
  const double rate = std::max<double>(sample_rate, 8000.0);
  const double samples_per_frame = sample_rate >= 32000 ? 1152.0 : 576.0;
  const double frames = std::ceil(kLatencyBudgetSeconds / (samples_per_frame / rate));
  return std::max<std::size_t>(static_cast<std::size_t>(frames), 8);
}

FrameQueue::FrameQueue(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), slots_(new Slot[capacity_]) {
  for (std::size_t i = 0; i < capacity_; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
}

// A bounded ring in the manner of D. Vyukov's queue: each slot's sequence number says whether it
// is free for the push at a position or holds the frame of that position.
FrameQueue::Push FrameQueue::try_push(const Frame& frame) {
  if (closed_.load(std::memory_order_acquire)) return Push::closed;
  std::size_t pos = head_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& slot = slots_[pos % capacity_];
    const std::size_t seq = slot.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq - pos);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot.frame = frame;
        slot.seq.store(pos + 1, std::memory_order_release);
        return Push::queued;
      }
    } else if (diff < 0) {
      return Push::full;
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
}

std::optional<Frame> FrameQueue::try_pop() {
  const std::size_t pos = tail_.load(std::memory_order_relaxed);
  Slot& slot = slots_[pos % capacity_];
  const std::size_t seq = slot.seq.load(std::memory_order_acquire);
  if (static_cast<std::ptrdiff_t>(seq - (pos + 1)) < 0) return std::nullopt;
  tail_.store(pos + 1, std::memory_order_relaxed);
  Frame frame = std::move(slot.frame);
  slot.frame.reset();
  slot.seq.store(pos + capacity_, std::memory_order_release);
  return frame;
}

FrameQueue::Received FrameQueue::receive_for(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto frame = try_pop()) return {Status::frame, std::move(*frame)};
    if (producers_.load(std::memory_order_acquire) == 0) {
      // A last producer may have pushed just before it left.
      if (auto frame = try_pop()) return {Status::frame, std::move(*frame)};
      return {Status::disconnected, nullptr};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {Status::timed_out, nullptr};
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
}

void FrameQueue::discard_all() {
  while (try_pop()) {
  }
}

void FrameQueue::close() {
  closed_.store(true, std::memory_order_release);
  discard_all();
}

}  // namespace korvale::encoder
