#pragma once
#include <memory>

#include "core/icecast/frame_queue.hpp"
#include "core/icecast/sink_shared.hpp"

namespace korvale::icecast {

// The producer end of one sender's frame queue; cheap to copy. The engine puts copies into the
// output groups of the audio thread. While any copy lives, the queue stays connected.
class SinkFeed {
 public:
  SinkFeed(std::shared_ptr<FrameQueue> queue, std::shared_ptr<SinkShared> shared);
  SinkFeed(const SinkFeed& other);
  SinkFeed(SinkFeed&& other) noexcept = default;
  SinkFeed& operator=(SinkFeed other) noexcept;
  ~SinkFeed();

  // Audio thread: hands one frame over without waiting, copying or allocating. Frames are taken
  // only while the sender's connection is up; a full queue drops the frame and makes the sender
  // reconnect at live audio instead of sending stale audio.
  void offer(const Frame& frame) const;

 private:
  std::shared_ptr<FrameQueue> queue_;
  std::shared_ptr<SinkShared> shared_;
};

}  // namespace korvale::icecast
