/*
 * Keeps the queue's producer count in step with the live feeds and passes frames on while the gate
 * is open. Moved-from feeds hold no queue, hence the null checks.
 */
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
  // The parameter leaves with the old queue, and its destructor gives up that producer.
  std::swap(queue_, other.queue_);
  std::swap(gate_, other.gate_);
  return *this;
}

SinkFeed::~SinkFeed() {
  if (queue_) queue_->remove_producer();
}

void SinkFeed::offer(const Frame& frame) const { offer(std::span(&frame, 1)); }

void SinkFeed::offer(std::span<const Frame> frames) const {
  if (!queue_ || frames.empty() || !gate_->accepting.load(std::memory_order_acquire)) return;
  bool queued = false;
  for (const Frame& frame : frames) {
    const FrameQueue::Push pushed = queue_->try_push_quietly(frame);
    if (pushed == FrameQueue::Push::queued) {
      queued = true;
      continue;
    }
    if (pushed == FrameQueue::Push::full) {
      gate_->accepting.store(false, std::memory_order_release);
      gate_->overflow.store(true, std::memory_order_release);
    }
    // Stops at the first refusal, so no later frame of the batch follows a gap; those already
    // queued still get their wake.
    break;
  }
  if (queued) queue_->wake();
}

}  // namespace korvale::encoder
