#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace korvale::audio {

// Lock-free single-producer single-consumer ring of 32-bit float samples with an exact capacity.
// Each end is owned by one thread; neither end allocates, locks or blocks after creation.
namespace detail {
struct RingState;
}

// Up to two contiguous regions of the ring, in order (the second is empty unless it wraps).
struct RingRegions {
  std::span<float> first;
  std::span<float> second;
  std::size_t size() const { return first.size() + second.size(); }
};

// Writing end; capture callback or producer thread only.
class RingProducer {
 public:
  explicit RingProducer(std::shared_ptr<detail::RingState> state) : state_(std::move(state)) {}

  std::size_t capacity() const;
  std::size_t free_slots() const;
  // The free space, at most max samples of it, for converting straight into the ring.
  RingRegions free_regions(std::size_t max) const;
  // Publishes the first n samples of the free space to the consumer in one step.
  void commit(std::size_t n);
  // Copies as many samples as fit and commits them; returns how many were taken.
  std::size_t push(std::span<const float> samples);

 private:
  std::shared_ptr<detail::RingState> state_;
};

// Reading end; processing thread only.
class RingConsumer {
 public:
  explicit RingConsumer(std::shared_ptr<detail::RingState> state) : state_(std::move(state)) {}

  std::size_t capacity() const;
  std::size_t available() const;
  // The written samples not yet released, at most max of them.
  RingRegions readable(std::size_t max) const;
  // Frees the first n readable samples for the producer.
  void release(std::size_t n);
  // Copies as many samples as are available into out and releases them; returns the count.
  std::size_t pop(std::span<float> out);

 private:
  std::shared_ptr<detail::RingState> state_;
};

// Makes a ring holding exactly capacity samples (at least 1).
std::pair<RingProducer, RingConsumer> make_sample_ring(std::size_t capacity);

}  // namespace korvale::audio
