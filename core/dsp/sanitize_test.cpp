#include "core/dsp/sanitize.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/dsp/gain.hpp"
#include "core/dsp/leveller.hpp"
#include "core/dsp/meter.hpp"
#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

TEST(SanitizeTest, NonFiniteSamplesBecomeZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float huge = std::numeric_limits<float>::max();
  std::vector<float> samples = {nan, 0.5f, -inf, inf, -0.25f, tiny, 1e30f, -nan, -huge, 1e6f};
  sanitize_samples(samples);
  EXPECT_EQ(samples,
            (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f, -0.25f, tiny, 1e6f, 0.0f, -1e6f, 1e6f}));
}

// A burst of NaN, infinities and values near the float limit from a capture device must not leave
// the loudness filters poisoned, also behind the full manual boost: the tone after it is measured
// and levelled as usual.
TEST(SanitizeTest, ChainRecoversFromANonFiniteBurst) {
  constexpr unsigned kRate = 48000;
  std::vector<float> input = test::silence(kRate, 0.1);
  const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e38f, -1e38f};
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = values[i % 5];
  test::append(input, test::sine(kRate, 1000.0, 0.01, 6.0));

  SmoothedGain gain(kRate, 20.0f);
  Leveller leveller(kRate, true, -16.0f, 12.0f);
  Meter meter(kRate);
  const std::size_t piece = 2 * kRate / 100;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const auto block = std::span(input).subspan(at, std::min(piece, input.size() - at));
    sanitize_samples(block);
    gain.process(block);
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
