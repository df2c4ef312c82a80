/*
 * Drives the whole chain with generated signals and reads the outcome from the processed samples
 * and the meter's levels. The cases check that the limiter acts after the gain, that the leveller
 * stays at 0 dB until enabled and then stops at its maximum boost, and that window levels fall due
 * by frame count, apart from the summary.
 */
#include "core/dsp/processing_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

constexpr unsigned kRate = 44100;

// Runs the signal through the chain in 10 ms blocks, as the processing thread does.
void run(ProcessingChain& chain, std::vector<float>& signal) {
  const std::size_t block = 2 * kRate / 100;
  for (std::size_t at = 0; at < signal.size(); at += block) {
    chain.process(std::span(signal).subspan(at, std::min(block, signal.size() - at)));
  }
}

TEST(ProcessingChain, TheGainFeedsTheLimiterAndTheMeterShowsWhatItTookOff) {
  ProcessingChain chain(kRate, {.gain_db = 20.0f});
  auto signal = test::sine(kRate, 1000.0, 0.5, 1.0);  // +14 dBFS after the gain
  run(chain, signal);
  // The projection only steers the comparison: max returns the signed sample, so its magnitude is
  // taken again below.
  const float loudest = std::ranges::max(signal, {}, [](float s) { return std::fabs(s); });
  EXPECT_LE(std::fabs(loudest), Limiter::kCeiling);
  const MeterLevels summary = chain.take_summary();
  // A peak of +14 dBFS held to about -1 dBFS means roughly 15 dB of reduction.
  EXPECT_NEAR(summary.gain_reduction_db, 15.0f, 0.5f);
  EXPECT_NEAR(summary.peak_db[0], -1.0f, 0.1f);
  EXPECT_EQ(summary.agc_gain_db, 0.0f) << "the leveller is off";
}

TEST(ProcessingChain, TheLevellerSteersAQuietProgrammeOnceEnabled) {
  ProcessingChain chain(kRate, {});
  auto quiet = test::sine(kRate, 1000.0, 0.05, 6.0);  // about -26 LUFS
  run(chain, quiet);
  EXPECT_EQ(chain.take_summary().agc_gain_db, 0.0f);

  // Going from about -26 to -16 LUFS would take 10 dB, so the 6 dB maximum decides the result.
  chain.configure_leveller(true, -16.0f, 6.0f);
  quiet = test::sine(kRate, 1000.0, 0.05, 30.0);
  run(chain, quiet);
  EXPECT_NEAR(chain.take_summary().agc_gain_db, 6.0f, 0.5f) << "boosted up to the limit";
}

TEST(ProcessingChain, LevelsFallDueAfterEveryFiftyMillisecondsOfAudio) {
  ProcessingChain chain(kRate, {});
  // 2204 frames, one short of the 2205 that make a window due at this rate.
  std::vector<float> block(2 * (kRate / 20 - 1), 0.25f);
  chain.process(block);
  EXPECT_FALSE(chain.take_due_levels());
  std::vector<float> one_frame{0.25f, 0.25f};
  chain.process(one_frame);
  const auto due = chain.take_due_levels();
  ASSERT_TRUE(due);
  EXPECT_NEAR(due->peak_db[0], -12.0f, 0.1f);
  EXPECT_FALSE(chain.take_due_levels()) << "taken: the next window starts empty";
  EXPECT_NEAR(chain.take_summary().peak_db[1], -12.0f, 0.1f) << "the summary has its own period";
}

}  // namespace
}  // namespace korvale::dsp
