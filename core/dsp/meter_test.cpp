/*
 * Checks the meter on generated signals with known levels, and its loudness against a reference
 * meter fed the same pieces. Takes double as resets: each take_ui() starts a new window period,
 * while the loudness history carries on across takes. The cases cover the 3 s warm-up, rounding,
 * NaN input, the two separate periods and the loudness floor.
 */
#include "core/dsp/meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/dsp/test_loudness.hpp"
#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

// Eight seconds in all, with level jumps and silences, so the 3 s loudness window slides over
// loud, quiet and silent stretches.
std::vector<float> programme_with_gaps(unsigned rate) {
  std::vector<float> p = test::sine(rate, 1000.0, 0.2, 1.3);
  test::append(p, test::silence(rate, 0.7));
  test::append(p, test::pink_noise(rate, 0.5, 1.6));
  test::append(p, test::silence(rate, 1.1));
  test::append(p, test::sine(rate, 300.0, 0.05, 0.9));
  test::append(p, test::pink_noise(rate, 0.9, 2.4, 11));
  return p;
}

TEST(MeterTest, ShortTermLoudnessMatchesLibebur128) {
  for (unsigned rate : {44100u, 48000u}) {
    const struct {
      const char* name;
      std::vector<float> signal;
    } cases[] = {
        {"sine", test::sine(rate, 1000.0, 0.1, 5.0)},
        {"pink noise", test::pink_noise(rate, 0.5, 5.0)},
        {"programme with gaps", programme_with_gaps(rate)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
      Meter meter(rate);
      test::ReferenceLoudness reference(rate);
      // 10 ms of interleaved stereo: 882 floats, or 441 frames, at 44100.
      const std::size_t block = 2 * rate / 100;
      std::size_t compared = 0;
      for (std::size_t at = 0, n = 1; at + block <= c.signal.size(); at += block, ++n) {
        const auto piece = std::span(c.signal).subspan(at, block);
        meter.feed(piece, 0.0f, 0.0f);
        reference.add(piece);
        const auto levels = meter.take_ui();
        // n counts the blocks fed so far, this one included, so block 300 completes the first 3 s
        // and is the first to give a value.
        if (n < 300) {
          EXPECT_FALSE(levels.loudness_lufs.has_value()) << n;
        } else if (n % 10 == 0) {
          ASSERT_TRUE(levels.loudness_lufs.has_value()) << n;
          EXPECT_NEAR(*levels.loudness_lufs, reference.short_term(), 0.1) << n;
          ++compared;
        }
      }
      // Guards against passing without comparing: a 5 s signal should give 21 comparisons, at
      // blocks 300, 310 and so on to 500.
      EXPECT_GT(compared, 1u);
    }
  }
}

TEST(MeterTest, RmsPeakAndRounding) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Meter meter(48000);
  const MeterLevels empty = meter.take_ui();
  EXPECT_EQ(empty.rms_db, (std::array{-120.0f, -120.0f}));
  EXPECT_EQ(empty.peak_db, (std::array{-120.0f, -120.0f}));
  EXPECT_EQ(empty.gain_reduction_db, 0.0f);
  EXPECT_FALSE(empty.loudness_lufs.has_value());
  EXPECT_EQ(empty.agc_gain_db, 0.0f);

  std::vector<float> square(2 * 4800);
  // The sign flips every 96 samples, that is 48 frames, and both channels share it. Each sample
  // has magnitude 1, so RMS and peak are both 0 dBFS.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 96) % 2 ? -1.0f : 1.0f;
  // 1.04 rounds to 1.0, and -0.04 rounds to negative zero, which must come out as plain 0.0.
  meter.feed(square, 1.04f, -0.04f);
  const MeterLevels full = meter.take_ui();
  EXPECT_EQ(full.rms_db, (std::array{0.0f, 0.0f}));
  EXPECT_EQ(full.peak_db, (std::array{0.0f, 0.0f}));
  EXPECT_EQ(full.gain_reduction_db, 1.0f);
  EXPECT_EQ(full.agc_gain_db, 0.0f);
  EXPECT_FALSE(std::signbit(full.agc_gain_db));

  // 1.06 rounds up to 1.1; 2.25 becomes 22.5 tenths, and std::round takes halves away from zero,
  // giving 2.3.
  meter.feed(test::silence(48000, 0.1), 1.06f, 2.25f);
  const MeterLevels quiet = meter.take_ui();
  EXPECT_EQ(quiet.rms_db, (std::array{-120.0f, -120.0f}));
  EXPECT_EQ(quiet.peak_db, (std::array{-120.0f, -120.0f}));
  EXPECT_EQ(quiet.gain_reduction_db, 1.1f);
  EXPECT_EQ(quiet.agc_gain_db, 2.3f);

  const std::vector<float> half = {0.5f, -0.25f, 0.1f, 0.1f};
  // A NaN reduction must not replace the period's starting value of 0.
  meter.feed(half, nan, 0.0f);
  // Two frames of NaN samples must leave the peaks of the block before them standing.
  meter.feed(std::vector<float>(4, nan), nan, 0.0f);
  const MeterLevels with_nan = meter.take_ui();
  EXPECT_FLOAT_EQ(with_nan.peak_db[0], 20 * std::log10(0.5f));
  EXPECT_FLOAT_EQ(with_nan.peak_db[1], 20 * std::log10(0.25f));
  EXPECT_EQ(with_nan.gain_reduction_db, 0.0f);
}

TEST(MeterTest, WindowAndSummaryPeriodsAreIndependent) {
  Meter meter(44100);
  meter.feed(test::sine(44100, 1000.0, 0.5, 0.05), 3.0f, 0.0f);
  EXPECT_EQ(meter.ui_frames(), 2205u);
  const MeterLevels first_ui = meter.take_ui();
  EXPECT_EQ(meter.ui_frames(), 0u);
  meter.feed(test::sine(44100, 1000.0, 0.05, 0.05), 0.5f, 0.0f);
  const MeterLevels second_ui = meter.take_ui();
  const MeterLevels summary = meter.take_summary();
  EXPECT_NEAR(first_ui.peak_db[0], -6.02f, 0.01f);
  EXPECT_NEAR(second_ui.peak_db[0], -26.02f, 0.01f);
  EXPECT_EQ(second_ui.gain_reduction_db, 0.5f);
  // The summary saw both blocks: the louder peak, the deeper reduction, the mean power.
  EXPECT_EQ(summary.peak_db[0], first_ui.peak_db[0]);
  EXPECT_EQ(summary.gain_reduction_db, 3.0f);
  // A sine's mean square is half its squared amplitude: 0.125 for 0.5 and 0.00125 for 0.05. The
  // blocks are equally long, so the summary's power is their plain average, about -12 dB.
  EXPECT_NEAR(summary.rms_db[0], 10 * std::log10((0.125 + 0.00125) / 2), 0.01);
}

TEST(MeterTest, LoudnessBelowSeventyLufsIsNone) {
  Meter meter(48000);
  // 3.5 s is more than the history needs, so a missing value here comes from the floor and not
  // from the warm-up.
  meter.feed(test::sine(48000, 1000.0, test::sine_amplitude_for(-75.0), 3.5), 0.0f, 0.0f);
  EXPECT_FALSE(meter.take_summary().loudness_lufs.has_value());
  // Another 3 s replaces the quiet audio in the history, which the take above did not clear.
  meter.feed(test::sine(48000, 1000.0, test::sine_amplitude_for(-65.0), 3.0), 0.0f, 0.0f);
  const auto loud = meter.take_summary().loudness_lufs;
  ASSERT_TRUE(loud.has_value());
  EXPECT_NEAR(*loud, -65.0f, 0.1f);
}

}  // namespace
}  // namespace korvale::dsp
