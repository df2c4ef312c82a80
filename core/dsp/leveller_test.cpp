#include "core/dsp/leveller.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/dsp/test_loudness.hpp"
#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

constexpr unsigned kRate = 44100;
constexpr double kUp = 0.024690087971667385;

std::vector<float> tone(double lufs, double seconds) {
  return test::sine(kRate, 1000.0, test::sine_amplitude_for(lufs), seconds);
}

// Feeds the signal in 10 ms pieces, the way the processing thread hands blocks over.
void run(Leveller& leveller, std::vector<float> signal) {
  const std::size_t piece = 2 * kRate / 100;
  for (std::size_t at = 0; at < signal.size(); at += piece) {
    leveller.process(std::span(signal).subspan(at, std::min(piece, signal.size() - at)));
  }
}

TEST(LevellerTest, SettingsAreReplacedOrClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float target, max_gain;
    double want_target, want_max_gain;
  } cases[] = {
      {-16.0f, 12.0f, -16.0, 12.0}, {nan, nan, -16.0, 12.0},   {inf, -inf, -16.0, 12.0},
      {-30.0f, 20.0f, -24.0, 12.0}, {-5.0f, -5.0f, -9.0, 0.0}, {-9.0f, 0.0f, -9.0, 0.0},
  };
  for (const auto& c : cases) {
    Leveller leveller(kRate, true, c.target, c.max_gain);
    EXPECT_EQ(leveller.target(), c.want_target) << c.target;
    EXPECT_EQ(leveller.max_gain(), c.want_max_gain) << c.max_gain;
  }
}

TEST(LevellerTest, LoudnessMatchesLibebur128OnSteadySignals) {
  for (const auto& signal : {tone(-20.0, 5.0), test::pink_noise(kRate, 0.5, 5.0)}) {
    Leveller leveller(kRate, false, -16.0f, 12.0f);
    test::ReferenceLoudness reference(kRate);
    run(leveller, signal);
    reference.add(signal);
    ASSERT_TRUE(leveller.loudness().has_value());
    EXPECT_NEAR(*leveller.loudness(), reference.short_term(), 0.1);
  }
}

TEST(LevellerTest, RisesFromMinusTwentyTowardTheTargetWithTheFourSecondConstant) {
  Leveller leveller(kRate, true, -16.0f, 12.0f);
  auto signal = tone(-20.0, 1.2);
  run(leveller, signal);
  // Ten gated blocks are needed first; the first three blocks cannot be gated (400 ms window).
  EXPECT_EQ(leveller.gain_db(), 0.0);
  EXPECT_EQ(leveller.gain(), 1.0);
  run(leveller, tone(-20.0, 0.1));
  EXPECT_GT(leveller.gain_db(), 0.0);
  ASSERT_TRUE(leveller.loudness().has_value());
  EXPECT_NEAR(*leveller.loudness(), -20.0, 0.05);

  // Forty steering blocks (4 s) close 1 - 1/e of the 4 dB distance.
  run(leveller, tone(-20.0, 3.9));
  const double desired = -16.0 - *leveller.loudness();
  EXPECT_NEAR(leveller.gain_db(), desired * (1.0 - std::pow(1.0 - kUp, 40)), 1e-3);
  EXPECT_NEAR(leveller.gain_db(), 4.0 * (1.0 - std::exp(-1.0)), 0.05);

  // The applied gain follows within its 50 ms smoothing and scales the output.
  auto more = tone(-20.0, 30.0);
  run(leveller, more);
  EXPECT_NEAR(leveller.gain_db(), -16.0 - *leveller.loudness(), 0.01);
  EXPECT_NEAR(20 * std::log10(leveller.gain()), leveller.gain_db(), 1e-3);
  auto out = tone(-20.0, 0.1);
  const auto in = out;
  leveller.process(out);
  EXPECT_NEAR(out[100] / in[100], leveller.gain(), 1e-5);
}

TEST(LevellerTest, CutAndBoostAreLimited) {
  const struct {
    double lufs;
    float max_gain;
    double settles_at;
  } cases[] = {
      {6.0, 12.0f, -15.0},   // very loud: cut by 15 dB at most
      {-30.0, 6.0f, 6.0},    // quiet: boosted by max_gain at most
      {-35.0, 12.0f, 12.0},  // the absolute gate follows max_gain, so this is still measured
      {-30.0, 0.0f, 0.0},    // no boost at all; also below the gate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lufs);
    Leveller leveller(kRate, true, -16.0f, c.max_gain);
    run(leveller, tone(c.lufs, 30.0));
    EXPECT_NEAR(leveller.gain_db(), c.settles_at, 0.01);
  }
}

TEST(LevellerTest, GatingKeepsSilenceAndQuietPassagesOutOfTheMeasurement) {
  // Half a second of tone, half a second of silence: the gated loudness is the tone's, while the
  // ungated short-term loudness is about 3 LU lower.
  Leveller gaps(kRate, false, -16.0f, 12.0f);
  test::ReferenceLoudness reference(kRate);
  for (int i = 0; i < 8; ++i) {
    for (auto part : {tone(-20.0, 0.5), test::silence(kRate, 0.5)}) {
      run(gaps, part);
      reference.add(part);
    }
  }
  ASSERT_TRUE(gaps.loudness().has_value());
  EXPECT_NEAR(*gaps.loudness(), -20.0, 0.1);
  EXPECT_LT(reference.short_term(), -22.5);

  // A passage 25 LU below the programme is above the absolute gate but below the relative one.
  Leveller relative(kRate, false, -24.0f, 12.0f);
  run(relative, tone(-10.0, 5.0));
  run(relative, tone(-35.0, 1.5));
  ASSERT_TRUE(relative.loudness().has_value());
  EXPECT_NEAR(*relative.loudness(), -10.0, 0.1);
}

TEST(LevellerTest, SilenceHoldsTheGainAndTheLoudnessIsForgottenSlowly) {
  Leveller leveller(kRate, true, -16.0f, 12.0f);
  run(leveller, tone(-10.0, 5.0));
  // Steering goes on while the last 3 s still hold ten gated blocks of the tone.
  run(leveller, test::silence(kRate, 2.1));
  const double held = leveller.gain_db();
  EXPECT_LT(held, -5.0);
  run(leveller, test::silence(kRate, 1.0));
  EXPECT_EQ(leveller.gain_db(), held);
  // Decaying by 0.05 LU a block once fewer than ten blocks are gated...
  ASSERT_TRUE(leveller.loudness().has_value());
  EXPECT_LT(*leveller.loudness(), -10.2);
  EXPECT_GT(*leveller.loudness(), -11.0);
  // ...until the relative gate would reach the absolute one (-38 LUFS): forgotten.
  run(leveller, test::silence(kRate, 20.0));
  EXPECT_FALSE(leveller.loudness().has_value());
  EXPECT_EQ(leveller.gain_db(), held);
}

TEST(LevellerTest, TogglingRestartsFromZeroAndOtherChangesKeepTheGain) {
  Leveller leveller(kRate, true, -16.0f, 12.0f);
  run(leveller, tone(-20.0, 10.0));
  const double steered = leveller.gain_db();
  EXPECT_GT(steered, 2.0);

  leveller.configure(true, -14.0f, 12.0f);
  EXPECT_EQ(leveller.gain_db(), steered);

  leveller.configure(false, -14.0f, 12.0f);
  EXPECT_EQ(leveller.gain_db(), 0.0);
  run(leveller, tone(-20.0, 0.3));
  EXPECT_NEAR(leveller.gain(), 1.0, 2e-3);
  run(leveller, tone(-20.0, 5.0));
  EXPECT_EQ(leveller.gain_db(), 0.0);  // measuring only
  EXPECT_EQ(leveller.gain(), 1.0);

  leveller.configure(true, -14.0f, 12.0f);
  run(leveller, tone(-20.0, 0.1));
  EXPECT_NEAR(leveller.gain_db(), (-14.0 - *leveller.loudness()) * kUp, 1e-6);
}

}  // namespace
}  // namespace korvale::dsp
