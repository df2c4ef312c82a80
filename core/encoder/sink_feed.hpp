#pragma once
#include <atomic>
#include <memory>
#include <span>

#include "core/encoder/frame_queue.hpp"

namespace korvale::encoder {

// What a sender shares with its feeds: whether they may queue now, and whether one found the
// queue full. Any thread.
struct FeedGate {
  // The feeds queue frames only while set: from a connection's start until it ends or overflows.
  std::atomic<bool> accepting{false};
  // A feed found the queue full: the sender is over its latency budget.
  std::atomic<bool> overflow{false};
};

// The producer end of one sender's frame queue; cheap to copy. The engine puts copies into the
// output groups of the audio thread. While any copy lives, the queue stays connected.
class SinkFeed {
 public:
  SinkFeed(std::shared_ptr<FrameQueue> queue, std::shared_ptr<FeedGate> gate);
  SinkFeed(const SinkFeed& other);
  SinkFeed(SinkFeed&& other) noexcept = default;
  SinkFeed& operator=(SinkFeed other) noexcept;
  ~SinkFeed();

  // Audio thread: hands one frame over without waiting, copying or allocating. Frames are taken
  // only while the sender's connection is up; a full queue drops the frame and makes the sender
  // reconnect at live audio instead of sending stale audio.
  void offer(const Frame& frame) const;
  // Offers the frames in order and wakes the sender once for all of them.
  void offer(std::span<const Frame> frames) const;

 private:
  std::shared_ptr<FrameQueue> queue_;
  std::shared_ptr<FeedGate> gate_;
};

}  // namespace korvale::encoder
