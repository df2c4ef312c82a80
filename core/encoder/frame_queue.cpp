#include "core/encoder/frame_queue.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace korvale::encoder {

namespace {

// std::atomic::wait has no time-out, and a condition variable would make every push take a lock.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                std::chrono::steady_clock::duration timeout) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  const timespec ts{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                    .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &ts,
            nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
            nullptr, nullptr, 0);
}

}  // namespace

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
  const Push pushed = try_push_quietly(frame);
  if (pushed == Push::queued) ring();
  return pushed;
}

FrameQueue::Push FrameQueue::try_push_quietly(const Frame& frame) {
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

void FrameQueue::remove_producer() {
  if (producers_.fetch_sub(1, std::memory_order_acq_rel) == 1) ring();
}

void FrameQueue::interrupt() {
  interrupted_.store(true, std::memory_order_seq_cst);
  ring();
}

// Every change a consumer waits for moves the bell (a plain atomic add) before the producer looks
// whether the consumer sleeps; the consumer announces its sleep before it reads the bell. In the
// one order of these operations either the consumer reads the moved bell, and with it the change,
// or the producer sees it sleeping and wakes it (a wait on a moved bell returns at once).
void FrameQueue::ring() {
  bell_.fetch_add(1, std::memory_order_seq_cst);
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  wake_calls_.fetch_add(1, std::memory_order_relaxed);
  futex_wake(bell_);
}

template <class Ready>
void FrameQueue::sleep_for(std::chrono::steady_clock::duration timeout, Ready ready) {
  sleeping_.store(true, std::memory_order_seq_cst);
  const std::uint32_t seen = bell_.load(std::memory_order_seq_cst);
  if (!ready()) {
    sleeps_.fetch_add(1, std::memory_order_relaxed);
    futex_wait(bell_, seen, timeout);
  }
  sleeping_.store(false, std::memory_order_seq_cst);
}

bool FrameQueue::frame_ready() const {
  const std::size_t pos = tail_.load(std::memory_order_relaxed);
  const std::size_t seq = slots_[pos % capacity_].seq.load(std::memory_order_acquire);
  return static_cast<std::ptrdiff_t>(seq - (pos + 1)) >= 0;
}

FrameQueue::Received FrameQueue::receive_for(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (interrupted_.load(std::memory_order_seq_cst)) return {Status::interrupted, nullptr};
    if (auto frame = try_pop()) return {Status::frame, std::move(*frame)};
    if (producers_.load(std::memory_order_acquire) == 0) {
      // A last producer may have pushed just before it left.
      if (auto frame = try_pop()) return {Status::frame, std::move(*frame)};
      return {Status::disconnected, nullptr};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {Status::timed_out, nullptr};
    sleep_for(deadline - now, [this] {
      return interrupted_.load(std::memory_order_seq_cst) || frame_ready() ||
             producers_.load(std::memory_order_seq_cst) == 0;
    });
  }
}

void FrameQueue::idle_for(std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    discard_all();
    if (interrupted_.load(std::memory_order_seq_cst)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    sleep_for(deadline - now,
              [this] { return interrupted_.load(std::memory_order_seq_cst) || frame_ready(); });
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
