#pragma once
#include <cstddef>
#include <stop_token>
#include <string_view>

#include "core/audio/input_health.hpp"
#include "core/audio/open_input.hpp"
#include "core/audio/sample_ring.hpp"
#include "core/util/clock.hpp"

namespace korvale::audio {

// The development test tone: a 440 Hz sine at -12 dBFS, 48 kHz stereo, made by the thread
// "tone-input" in blocks of 10 ms on an absolute schedule.
inline constexpr std::string_view kToneId = "korvale:tone";
inline constexpr std::uint32_t kToneRate = 48000;
inline constexpr std::size_t kToneRingSamples = 192000;
inline constexpr std::size_t kToneBlockFrames = 480;

// Opens the tone; never fails. Processing thread.
OpenInput open_tone();

// The sine itself. Tone thread only.
class ToneGenerator {
 public:
  // Writes one block when the ring has room for all of it; otherwise skips the block without
  // advancing the phase. Returns whether it wrote.
  bool write_block(RingProducer& producer);

 private:
  double phase_ = 0.0;
};

// The tone thread's loop: block k is due at start + k x 10 ms; after a stall, blocks follow
// each other without sleeping until the schedule is met again, so the rate stays exact.
void run_tone(std::stop_token stop, RingProducer& producer, InputHealth& health,
              util::Clock& clock);

}  // namespace korvale::audio
