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
// consumer (the sender thread). Pushing is lock-free and allocation-free and makes no system
// call; so nothing can wake the consumer, which instead polls in short sleeps while the queue is
// empty. The queue counts its producers: with none left and nothing queued it is disconnected.
class FrameQueue {
 public:
  enum class Push { queued, full, closed };
  enum class Status { frame, timed_out, disconnected };
  struct Received {
    Status status;
    Frame frame;  // set for Status::frame
  };

  // How often an empty queue is looked at again by a waiting consumer.
  static constexpr std::chrono::milliseconds kPollInterval{5};

  explicit FrameQueue(std::size_t capacity);
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer side, any thread.
  Push try_push(const Frame& frame);
  void add_producer() { producers_.fetch_add(1, std::memory_order_relaxed); }
  void remove_producer() { producers_.fetch_sub(1, std::memory_order_acq_rel); }

  // Consumer side: one thread only.
  std::optional<Frame> try_pop();
  // Waits at most `timeout` for a frame.
  Received receive_for(std::chrono::steady_clock::duration timeout);
  void discard_all();
  // The consumer is gone: later pushes answer closed; what is queued is released.
  void close();

 private:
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
};

}  // namespace korvale::encoder
