/*
 * Synthesizes the test tone and feeds it to a ring in the way of a live input. open_tone creates
 * the ring and the health object, starts a thread on run_tone and returns the reading end. That
 * thread owns the producer, paces write_block by the clock and shares the health object with the
 * returned input.
 */
#include "core/audio/tone.hpp"

#include <cmath>
#include <numbers>
#include <utility>

#include "core/log/log.hpp"

namespace korvale::audio {

namespace {

constexpr double kLevel = 0.25118863582611084;  // -12 dBFS, rounded to single precision
constexpr double kStep = 0.05759586531581288;   // 2 pi 440 / 48000
constexpr std::chrono::milliseconds kBlockPeriod{10};

}  // namespace

bool ToneGenerator::write_block(RingProducer& producer) {
  constexpr std::size_t kSamples = kToneBlockFrames * 2;
  // Room is checked before any sample is made, so a refused block leaves both ring and phase as
  // they were.
  if (producer.free_slots() < kSamples) return false;
  const RingRegions free = producer.free_regions(kSamples);
  for (std::size_t i = 0; i < kSamples; i += 2) {
    const auto s = static_cast<float>(std::sin(phase_) * kLevel);
    for (std::size_t j = i; j < i + 2; ++j) {
      (j < free.first.size() ? free.first[j] : free.second[j - free.first.size()]) = s;
    }
    phase_ += kStep;
    // Wrapping keeps the phase small, so its precision does not fade over a long run. One
    // subtraction is enough, as a step is far below a full turn.
    if (phase_ > 2 * std::numbers::pi) phase_ -= 2 * std::numbers::pi;
  }
  producer.commit(kSamples);
  return true;
}

void run_tone(std::stop_token stop, RingProducer& producer, InputHealth& health,
              util::Clock& clock) {
  ToneGenerator generator;
  const auto start = clock.steady();
  for (std::uint64_t block = 0; !stop.stop_requested(); ++block) {
    // Counted from start rather than from the last wake, so late wakes do not add up. Block 0 is
    // due at once.
    const auto deadline = start + block * kBlockPeriod;
    if (clock.steady() < deadline) clock.sleep_until(deadline);
    generator.write_block(producer);
    // Touched even when the block was skipped: a full ring must not look like a dead input.
    health.touch();
  }
}

OpenInput open_tone() {
  auto [producer, consumer] = make_sample_ring(kToneRingSamples);
  auto health = InputHealth::create();
  health->touch();
  auto thread = util::NamedThread::spawn(
      "tone-input", [ring = std::move(producer), health](std::stop_token stop) mutable {
        run_tone(std::move(stop), ring, *health, *util::system_clock());
      });
  log::with(log::Level::info, "audio", "dev tone input opened",
            {{"device", std::string(kToneId)}, {"sample_rate", std::to_string(kToneRate)}});
  // A refused thread leaves the input silent; the processing thread then reports it lost.
  Source source{Source::Thread{thread ? std::move(*thread) : util::NamedThread{}}};
  return OpenInput(std::move(source), std::string(kToneId), std::move(consumer), std::move(health),
                   kToneRate, 2, false);
}

}  // namespace korvale::audio
