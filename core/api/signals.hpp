#pragma once
#include <atomic>
#include <cstdint>

namespace korvale::api {

// The change block shared (through std::shared_ptr) by the engine, the audio engine and every
// stream sender. Lock-free and allocation-free: any thread, the audio thread included.
struct Signals {
  // Stream senders that reached "connected"; the title task resends the title when it moves.
  std::atomic<std::uint64_t> sink_connects{0};
  // Changes of the input's state; read by the input-device task.
  std::atomic<std::uint64_t> input_changes{0};
  // Starts set so that the snapshot publisher's first tick builds a snapshot.
  std::atomic<bool> dirty{true};

  void mark_dirty() { dirty.store(true, std::memory_order_release); }
  // The publisher's take: a change made while it builds is seen on its next tick.
  bool take_dirty() { return dirty.exchange(false, std::memory_order_acq_rel); }
};

}  // namespace korvale::api
