/*
 * Drives the limiter with impulses, loud noise, quiet tones and NaNs, and checks both the samples
 * and the gain it reports. Output lags input by the look-ahead, so expectations compare a sample
 * with the one that many frames earlier. The limiter keeps its delay, envelope and lowest gain
 * between calls, so each scenario starts with a fresh one and the order of calls within it
 * matters.
 */
#include "core/dsp/limiter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

TEST(LimiterTest, LookaheadIsFiveMillisecondsRoundedHalfAway) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(Limiter::kCeiling), 0x3F642905u);
  const struct {
    unsigned rate;
    unsigned frames;
  } cases[] = {{44100, 221}, {48000, 240}, {32000, 160}, {100, 1}, {1, 1}};
  // At 1 Hz the product 0.005 rounds to 0 and is raised to one frame, so the delay and gain rings
  // are not empty.
  for (const auto& c : cases) EXPECT_EQ(Limiter(c.rate).lookahead(), c.frames) << c.rate;
}

TEST(LimiterTest, ImpulseComesOutAtTheCeilingAfterTheLookahead) {
  // The peak is held for lookahead + 1 frames wherever it falls: mid-stream, and on either side
  // of the sliding minimum's block boundaries (blocks of lookahead + 1 frames).
  const struct {
    unsigned rate;
    unsigned at;
  } cases[] = {{44100, 1000}, {48000, 1000}, {44100, 221}, {44100, 222},
               {44100, 443},  {44100, 444},  {48000, 240}, {48000, 241}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, impulse at " << c.at);
    const unsigned rate = c.rate;
    Limiter limiter(rate);
    const unsigned lookahead = limiter.lookahead();
    const unsigned kAt = c.at;
    std::vector<float> out;
    std::vector<float> gains;
    for (unsigned f = 0; f < kAt + rate; ++f) {
      float frame[2] = {f == kAt ? 1.0f : 0.0f, 0.0f};
      // One frame per call, because gain() reports only the last frame's gain.
      limiter.process(frame);
      out.push_back(frame[0]);
      gains.push_back(limiter.gain());
    }
    for (unsigned f = 0; f < out.size(); ++f) {
      if (f != kAt + lookahead) {
        ASSERT_EQ(out[f], 0.0f) << f;
      }
    }
    EXPECT_EQ(out[kAt + lookahead], Limiter::kCeiling);
    // The gain falls in a straight line while the peak crosses the delay...
    for (unsigned j = 0; j < lookahead; ++j) {
      // Each frame replaces a 1 in the averaged envelope by the ceiling. With 240 frames the gain
      // drops by about 0.00045 a frame and reaches the ceiling at j = 239, one frame before the
      // peak comes out.
      const double expected = 1.0 - (j + 1.0) * (1.0 - Limiter::kCeiling) / lookahead;
      ASSERT_NEAR(gains[kAt + j], expected, 1e-6) << j;
    }
    EXPECT_EQ(gains[kAt - 1], 1.0f);
    // The peak leaves the look-ahead window exactly as it leaves the delay...
    EXPECT_EQ(gains[kAt + lookahead], Limiter::kCeiling);
    EXPECT_GT(gains[kAt + lookahead + 1], Limiter::kCeiling);
    // ...and recovers with the release after it, back near unity within a second.
    for (unsigned f = kAt + lookahead + 1; f < gains.size(); ++f) {
      ASSERT_GE(gains[f], gains[f - 1]) << f;
    }
    const unsigned release = kAt + lookahead + rate / 10;
    // One release time constant after the peak leaves, 1/e of the reduction remains. The tolerance
    // leaves room for the averaging, which trails the envelope.
    EXPECT_NEAR(1.0 - gains[release], (1.0 - Limiter::kCeiling) * std::exp(-1.0), 0.01);
    // The float release settles within a few float steps of unity (about -0.001 dB).
    EXPECT_GT(gains.back(), 0.9998f);
    EXPECT_EQ(limiter.min_gain(), Limiter::kCeiling);
  }
}

TEST(LimiterTest, LoudInputNeverExceedsTheCeilingAndBlockSizesDoNotMatter) {
  std::mt19937 rng(3);
  std::normal_distribution<float> loud(0.0f, 3.0f);
  std::vector<float> input(2 * 48000);
  for (float& s : input) s = loud(rng);
  // The step 997 is odd, so the spikes alternate between +1000 on the left and -1000 on the right.
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = (i % 2 ? -1.0f : 1.0f) * 1000.0f;

  Limiter whole(48000);
  auto at_once = input;
  whole.process(at_once);

  Limiter pieces(48000);
  auto in_pieces = input;
  for (std::size_t at = 0; at < in_pieces.size();) {
    // An even count keeps frames whole; an odd piece would leave its last sample unprocessed and
    // swap the channels of the next piece.
    const std::size_t n = std::min<std::size_t>(2 * (rng() % 300 + 1), in_pieces.size() - at);
    pieces.process(std::span(in_pieces).subspan(at, n));
    at += n;
  }
  ASSERT_EQ(at_once, in_pieces);
  for (float s : at_once) ASSERT_LE(std::fabs(s), Limiter::kCeiling);
  // A spike of 1000 needs a gain of about 0.0009.
  EXPECT_LT(whole.min_gain(), 0.01f);
}

TEST(LimiterTest, QuietSignalPassesDelayedAndUnchanged) {
  Limiter limiter(44100);
  const unsigned lookahead = limiter.lookahead();
  // Full amplitude sits right at the ceiling: only a peak strictly above it asks for a gain below
  // 1.
  auto block = test::sine(44100, 997.0, Limiter::kCeiling, 0.5);
  block.push_back(0.5f);  // trailing odd sample
  const auto input = block;
  limiter.process(block);
  for (std::size_t i = 0; i + 1 < block.size(); ++i) {
    // At 44100 Hz the first 442 samples are the zeros that initially fill the delay.
    ASSERT_EQ(block[i], i < 2 * lookahead ? 0.0f : input[i - 2 * lookahead]) << i;
  }
  EXPECT_EQ(block.back(), 0.5f);
  EXPECT_EQ(limiter.gain(), 1.0f);
  EXPECT_EQ(limiter.min_gain(), 1.0f);
}

TEST(LimiterTest, NanOnOneChannelLeavesTheOtherChannelsDetection) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float right : {0.5f, 2.0f}) {
    Limiter limiter(48000);
    std::vector<float> block(2 * 4800);
    for (std::size_t f = 0; f < block.size() / 2; ++f) {
      block[2 * f] = nan;
      block[2 * f + 1] = right;
    }
    limiter.process(block);
    // With 2 on the right the gain settles at about 0.446, and with 0.5 it stays at 1, as if the
    // left side were absent.
    EXPECT_FLOAT_EQ(limiter.gain(), right > Limiter::kCeiling ? Limiter::kCeiling / right : 1.0f);
    EXPECT_LE(block.back(), Limiter::kCeiling);
  }
}

TEST(LimiterTest, OwnerResetsTheLowestGainBetweenReads) {
  Limiter limiter(48000);
  auto loud = test::sine(48000, 1000.0, 4.0, 0.1);
  limiter.process(loud);
  auto quiet = test::silence(48000, 0.2);
  limiter.process(quiet);
  EXPECT_NEAR(limiter.min_gain(), Limiter::kCeiling / 4.0f, 1e-3);
  const float at_reset = limiter.gain();
  limiter.set_min_gain(at_reset);
  // The block now begins with the loud tail pushed out of the delay. That tail was clamped to the
  // ceiling, so it asks for no new reduction and the gain only recovers.
  limiter.process(quiet);
  EXPECT_EQ(limiter.min_gain(), at_reset);
  EXPECT_GT(limiter.gain(), at_reset);
}

}  // namespace
}  // namespace korvale::dsp
