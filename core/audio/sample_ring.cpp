/*
 * Keeps the samples in one buffer with two growing counters, shared by both ends. Only the
 * producer stores written and only the consumer stores read. A caller takes regions, fills or
 * reads them, then calls commit or release to move its counter; push and pop do all of this in one
 * call. Each release store pairs with the other end's acquire load, so the sample accesses before
 * it are complete when the new count is seen.
 */
#include "core/audio/sample_ring.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace korvale::audio {
namespace detail {

// Positions count samples since creation and never wrap (2^64 samples is millennia of audio);
// the slot of a position is position % capacity, so any capacity works.
struct RingState {
  explicit RingState(std::size_t cap) : buffer(cap) {}

  std::vector<float> buffer;
  // The 64-byte alignment keeps the counters apart, so that on common cache line sizes a store by
  // one end does not disturb the other's counter.
  alignas(64) std::atomic<std::uint64_t> written{0};
  alignas(64) std::atomic<std::uint64_t> read{0};
};

}  // namespace detail

namespace {

// count must not exceed the capacity, or the second region would run into the first. With capacity
// 8, from 6 and count 6, the regions are slots 6 to 7 and 0 to 3.
RingRegions regions(std::vector<float>& buffer, std::uint64_t from, std::size_t count) {
  const std::size_t cap = buffer.size();
  const std::size_t start = static_cast<std::size_t>(from % cap);
  const std::size_t first = std::min(count, cap - start);
  return {std::span<float>(buffer.data() + start, first),
          std::span<float>(buffer.data(), count - first)};
}

}  // namespace

std::size_t RingProducer::capacity() const { return state_->buffer.size(); }

std::size_t RingProducer::free_slots() const {
  const auto written = state_->written.load(std::memory_order_relaxed);
  // An outdated read only makes the free space look smaller, which costs room but never overwrites
  // unread samples.
  const auto read = state_->read.load(std::memory_order_acquire);
  return state_->buffer.size() - static_cast<std::size_t>(written - read);
}

RingRegions RingProducer::free_regions(std::size_t max) const {
  const auto written = state_->written.load(std::memory_order_relaxed);
  return regions(state_->buffer, written, std::min(max, free_slots()));
}

void RingProducer::commit(std::size_t n) {
  const auto written = state_->written.load(std::memory_order_relaxed);
  // The clamp keeps written at most one capacity ahead of read.
  state_->written.store(written + std::min(n, free_slots()), std::memory_order_release);
}

std::size_t RingProducer::push(std::span<const float> samples) {
  const RingRegions r = free_regions(samples.size());
  std::copy_n(samples.begin(), r.first.size(), r.first.begin());
  std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(r.first.size()), r.second.size(),
              r.second.begin());
  // Free space can only have grown since the regions were taken, so this commits exactly what was
  // copied.
  commit(r.size());
  return r.size();
}

std::size_t RingConsumer::capacity() const { return state_->buffer.size(); }

std::size_t RingConsumer::available() const {
  const auto read = state_->read.load(std::memory_order_relaxed);
  const auto written = state_->written.load(std::memory_order_acquire);
  return static_cast<std::size_t>(written - read);
}

RingRegions RingConsumer::readable(std::size_t max) const {
  const auto read = state_->read.load(std::memory_order_relaxed);
  return regions(state_->buffer, read, std::min(max, available()));
}

void RingConsumer::release(std::size_t n) {
  const auto read = state_->read.load(std::memory_order_relaxed);
  // After this store the producer may overwrite the released slots, so their regions must no
  // longer be read.
  state_->read.store(read + std::min(n, available()), std::memory_order_release);
}

std::size_t RingConsumer::pop(std::span<float> out) {
  const RingRegions r = readable(out.size());
  std::copy(r.first.begin(), r.first.end(), out.begin());
  std::copy(r.second.begin(), r.second.end(),
            out.begin() + static_cast<std::ptrdiff_t>(r.first.size()));
  release(r.size());
  return r.size();
}

std::pair<RingProducer, RingConsumer> make_sample_ring(std::size_t capacity) {
  // A capacity of 0 would make the modulo in regions divide by zero.
  auto state = std::make_shared<detail::RingState>(std::max<std::size_t>(capacity, 1));
  return {RingProducer(state), RingConsumer(state)};
}

}  // namespace korvale::audio
