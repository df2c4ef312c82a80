#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/audio/sample_ring.hpp"

namespace korvale::audio {

// Mixes the record streams of one application's sound (16-bit stereo, one lane per stream)
// into the sample ring as float stereo. Every lane has its own position on a common time line;
// mixed frames go to the ring once every lane has written them, or once the furthest lane is
// more than max_lag frames ahead: an idle stream (paused, between songs) must not hold up the
// others, and its later audio lands at the current position. What does not fit into the ring
// is dropped, in whole frames.
// App-capture thread only. add_lane/remove_lane may allocate; write* never allocate or lock.
class AppMixer {
 public:
  static constexpr std::size_t kChannels = 2;

  // window: frames held while lanes catch up (more than max_lag); allocated here.
  AppMixer(RingProducer producer, std::size_t window, std::size_t max_lag);

  void add_lane(std::uint32_t id);
  // The lane's pending audio is released to the ring when no other lane waits for it.
  void remove_lane(std::uint32_t id);
  bool has_lane(std::uint32_t id) const;

  // Interleaved stereo samples, whole frames (an odd last sample is ignored); each sample
  // counts x * 2^-15. Unknown lanes are ignored.
  void write(std::uint32_t id, std::span<const std::int16_t> samples);
  // Frames of silence: audio the server lost, which keeps the lane's place in time.
  void write_silence(std::uint32_t id, std::size_t frames);

 private:
  struct Lane {
    std::uint32_t id;
    std::uint64_t cursor;  // the next frame this lane writes, on the common time line
  };

  Lane* find(std::uint32_t id);
  // Adds frames (or, with null samples, only advances the lane) in pieces that fit the window.
  void advance(Lane& lane, const std::int16_t* samples, std::size_t frames);
  // Releases what every lane has written, or what lies max_lag behind the furthest lane.
  void settle();
  // Moves the frames before `to` into the ring and clears them.
  void flush(std::uint64_t to);

  RingProducer producer_;
  std::vector<float> window_;  // kChannels values per frame, indexed by frame % frames
  std::size_t frames_;
  std::size_t max_lag_;
  std::uint64_t base_ = 0;  // first frame not yet released
  std::uint64_t high_ = 0;  // furthest frame any lane has written
  std::vector<Lane> lanes_;
};

}  // namespace korvale::audio
