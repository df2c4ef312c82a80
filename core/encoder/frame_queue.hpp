#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvale::encoder {

// One whole MP3 frame, shared by every sender of its bitrate; never copied.
using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

// A sender falls at most this far behind live audio; its queue holds exactly this much.
inline constexpr double kLatencyBudgetSeconds = 3.0;

// Frames in 3 s of audio at the sample rate (1152 samples a frame from 32 kHz on, else 576;
// rates below 8 kHz count as 8 kHz), but at least 8.
std::size_t frame_queue_capacity(std::uint32_t sample_rate);

// A bounded queue of frames between producers that never wait (the audio thread) and one
// consumer (the sender thread). Pushing is lock-free and allocation-free; it makes a system call
// only to wake a consumer that sleeps, so a busy consumer costs its producers nothing. The
// consumer sleeps until a frame, its deadline or an interrupt (a stop). The queue counts its
// producers: with none left and nothing queued it is disconnected.
class FrameQueue {
 public:
  enum class Push { queued, full, closed };
  enum class Status { frame, timed_out, disconnected, interrupted };
  struct Received {
    Status status;
    Frame frame;  // set for Status::frame
  };

  explicit FrameQueue(std::size_t capacity);
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer side, any thread.
  Push try_push(const Frame& frame);
  // As try_push, but a sleeping consumer is left asleep until `wake()`: a producer with several
  // frames at once wakes the consumer once for all of them.
  Push try_push_quietly(const Frame& frame);
  void wake() { ring(); }
  void add_producer() { producers_.fetch_add(1, std::memory_order_relaxed); }
  void remove_producer();
  // Any thread: ends the consumer's wait, and every later one at once (a stop is for good).
  void interrupt();

  // Consumer side: one thread only.
  std::optional<Frame> try_pop();
  // Waits at most `timeout` (real time) for a frame; an interrupt comes before queued frames.
  Received receive_for(std::chrono::steady_clock::duration timeout);
  // Sleeps `timeout` (real time) or until interrupted, dropping the frames that arrive meanwhile.
  void idle_for(std::chrono::steady_clock::duration timeout);
  void discard_all();
  // The consumer is gone: later pushes answer closed; what is queued is released.
  void close();

  // How often the consumer went to sleep, and how often a producer had to wake it (a system
  // call each); for tests of how rarely the threads wake.
  std::uint64_t sleeps() const { return sleeps_.load(std::memory_order_relaxed); }
  std::uint64_t wake_calls() const { return wake_calls_.load(std::memory_order_relaxed); }

 private:
  bool frame_ready() const;
  // Sleeps until the bell moves or `timeout` passes, unless `ready()` holds once the consumer
  // has announced its sleep.
  template <class Ready>
  void sleep_for(std::chrono::steady_clock::duration timeout, Ready ready);
  void ring();

  struct Slot {
    std::atomic<std::size_t> seq{0};
    Frame frame;
  };

  std::size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};  // next position to push
  alignas(64) std::atomic<std::size_t> tail_{0};  // next position to pop
  std::atomic<std::size_t> producers_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> interrupted_{false};
  // Moved by every push, the last producer leaving and an interrupt; the consumer sleeps on it
  // while `sleeping_` is set, and only then do producers wake it.
  alignas(64) std::atomic<std::uint32_t> bell_{0};
  std::atomic<bool> sleeping_{false};
  std::atomic<std::uint64_t> sleeps_{0};
  std::atomic<std::uint64_t> wake_calls_{0};
};

}  // namespace korvale::encoder
