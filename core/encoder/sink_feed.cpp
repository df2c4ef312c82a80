#include "core/encoder/sink_feed.hpp"

#include <utility>

namespace korvale::encoder {

SinkFeed::SinkFeed(std::shared_ptr<FrameQueue> queue, std::shared_ptr<FeedGate> gate)
    : queue_(std::move(queue)), gate_(std::move(gate)) {
  queue_->add_producer();
}

SinkFeed::SinkFeed(const SinkFeed& other) : queue_(other.queue_), gate_(other.gate_) {
  if (queue_) queue_->add_producer();
}

SinkFeed& SinkFeed::operator=(SinkFeed other) noexcept {
  std::swap(queue_, other.queue_);
  std::swap(gate_, other.gate_);
  return *this;
}

SinkFeed::~SinkFeed() {
  if (queue_) queue_->remove_producer();
}

void SinkFeed::offer(const Frame& frame) const {
  if (!queue_ || !gate_->accepting.load(std::memory_order_acquire)) return;
  if (queue_->try_push(frame) == FrameQueue::Push::full) {
    gate_->accepting.store(false, std::memory_order_release);
    gate_->overflow.store(true, std::memory_order_release);
  }
}

}  // namespace korvale::encoder
