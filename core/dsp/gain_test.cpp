/*
 * Checks the manual gain in its three situations: how a setting becomes a linear factor, what a
 * settled gain does to samples, and how a changed setting is approached. Comparisons are exact
 * where the code promises exact results, and only the glide's progress gets a tolerance.
 */
#include "core/dsp/gain.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

TEST(SmoothedGainTest, SettingsAreClampedToTheRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float db;
    float linear;
  } cases[] = {
      {0.0f, 1.0f},
      {-30.0f, std::pow(10.0f, -1.5f)},
      {-45.0f, std::pow(10.0f, -1.5f)},
      {20.0f, 10.0f},
      {30.0f, 10.0f},
      {-inf, std::pow(10.0f, -1.5f)},
      {inf, 10.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f},
  };
  for (const auto& c : cases) {
    SmoothedGain gain(48000, 0.0f);
    EXPECT_EQ(gain.set_db(c.db), c.linear) << c.db;
    // The constructor starts settled, so current() shows the clamped setting at once, without a
    // glide.
    EXPECT_EQ(SmoothedGain(48000, c.db).current(), c.linear) << c.db;
  }
}

TEST(SmoothedGainTest, SettledGainIsBitIdenticalAtUnityAndAPlainMultiplyElsewhere) {
  auto block = test::pink_noise(48000, 0.8, 0.1);
  block.push_back(0.25f);  // a trailing odd sample
  const auto original = block;

  SmoothedGain unity(48000, 0.0f);
  unity.process(block);
  EXPECT_EQ(std::memcmp(block.data(), original.data(), block.size() * sizeof(float)), 0);

  SmoothedGain six(48000, 6.0f);
  // The unity pass left the block unchanged, so it can be reused as input here.
  six.process(block);
  for (std::size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], original[i] * six.target());
}

TEST(SmoothedGainTest, GlidesFrameByFrameWithTheTwentyMillisecondTimeConstant) {
  constexpr unsigned kRate = 48000;
  SmoothedGain gain(kRate, 0.0f);
  const float target = gain.set_db(20.0f);
  EXPECT_EQ(gain.current(), 1.0f);

  std::vector<float> ones(2 * kRate / 50 + 1, 1.0f);  // 20 ms of frames and an odd sample
  gain.process(ones);
  for (std::size_t f = 0; f + 1 < ones.size() / 2; ++f) {
    ASSERT_EQ(ones[2 * f], ones[2 * f + 1]);
    ASSERT_LT(ones[2 * f], ones[2 * f + 2]);
  }
  EXPECT_EQ(ones.back(), 1.0f);  // the odd sample is left alone during a glide
  // Share of the way from 1 to 10 covered after one time constant, about 0.632.
  const double progress = (gain.current() - 1.0) / (target - 1.0);
  EXPECT_NEAR(progress, 1.0 - std::exp(-1.0), 1e-3);
  // The vector has 1921 samples, so this is index 1918, the left sample of the last frame; the
  // input is 1, so the output is the gain.
  EXPECT_EQ(ones[ones.size() - 3], gain.current());
}

}  // namespace
}  // namespace korvale::dsp
