/*
 * Keeps the queue's producer count equal to the number of feeds that hold the queue, and raises
 * the overflow flags when a frame does not fit.
 */
#include "core/icecast/sink_feed.hpp"

#include <utility>

namespace korvale::icecast {

SinkFeed::SinkFeed(std::shared_ptr<FrameQueue> queue, std::shared_ptr<SinkShared> shared)
    : queue_(std::move(queue)), shared_(std::move(shared)) {
  queue_->add_producer();
}

SinkFeed::SinkFeed(const SinkFeed& other) : queue_(other.queue_), shared_(other.shared_) {
  if (queue_) queue_->add_producer();
}

// `other` is already a counted copy; it leaves with the old queue, and its destructor removes that
// producer.
SinkFeed& SinkFeed::operator=(SinkFeed other) noexcept {
  std::swap(queue_, other.queue_);
  std::swap(shared_, other.shared_);
  return *this;
}

SinkFeed::~SinkFeed() {
  if (queue_) queue_->remove_producer();
}

void SinkFeed::offer(const Frame& frame) const {
  if (!queue_ || !shared_->accepting.load(std::memory_order_acquire)) return;
  // Closing `accepting` first turns later frames away until it is set again.
  if (queue_->try_push(frame) == FrameQueue::Push::full) {
    shared_->accepting.store(false, std::memory_order_release);
    shared_->overflow.store(true, std::memory_order_release);
  }
}

}  // namespace korvale::icecast
