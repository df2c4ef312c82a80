#include "core/dsp/sanitize.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/dsp/leveller.hpp"
#include "core/dsp/meter.hpp"
#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

TEST(SanitizeTest, NonFiniteSamplesBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  std::vector<float> samples = {nan, 0.5f, -inf, inf, -0.25f, tiny, 1e30f, -nan};
  sanitize_samples(samples);
  EXPECT_EQ(samples, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f, -0.25f, tiny, 1e30f, 0.0f}));
}

// A burst of NaN and infinities from a capture device must not leave the loudness filters
// poisoned: the tone after it is measured and levelled as usual.
TEST(SanitizeTest, ChainRecoversFromANonFiniteBurst) {
  constexpr unsigned kRate = 48000;
  std::vector<float> input = test::silence(kRate, 0.1);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                          : (i % 3 == 1 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
  }
  test::append(input, test::sine(kRate, 1000.0, 0.1, 6.0));

  Leveller leveller(kRate, true, -16.0f, 12.0f);
  Meter meter(kRate);
  const std::size_t piece = 2 * kRate / 100;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const auto block = std::span(input).subspan(at, std::min(piece, input.size() - at));
    sanitize_samples(block);
    leveller.process(block);
    meter.feed(block, 0.0f, static_cast<float>(20 * std::log10(leveller.gain())));
  }
  ASSERT_TRUE(leveller.loudness().has_value());
  EXPECT_NEAR(*leveller.loudness(), -20.0, 0.1);
  EXPECT_GT(leveller.gain_db(), 1.0);
  const MeterLevels levels = meter.take_summary();
  ASSERT_TRUE(levels.loudness_lufs.has_value());
  EXPECT_GT(*levels.loudness_lufs, -20.0f);  // the tone, raised by the leveller
  EXPECT_GT(levels.agc_gain_db, 1.0f);
  for (float s : input) ASSERT_TRUE(std::isfinite(s));
}

}  // namespace
}  // namespace korvale::dsp
