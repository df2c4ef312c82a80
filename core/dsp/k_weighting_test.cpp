/*
 * Pins the filter coefficients at 48 kHz and the block length in frames at ordinary and extreme
 * rates.
 */
#include "core/dsp/k_weighting.hpp"

#include <gtest/gtest.h>

namespace korvale::dsp {
namespace {

TEST(KWeightingTest, CoefficientsAt48kHzAreThePublishedOnes) {
  const KWeighting k = KWeighting::for_rate(48000);
  EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-12);
  EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-12);
  EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-12);
  EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-12);
  EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-12);
  // These three are stored as literals, not computed, so they must match exactly; the filter loop
  // hard-codes the same values.
  EXPECT_EQ(k.high_pass.b0, 1.0);
  EXPECT_EQ(k.high_pass.b1, -2.0);
  EXPECT_EQ(k.high_pass.b2, 1.0);
  EXPECT_NEAR(k.high_pass.a1, -1.99004745483398, 1e-12);
  EXPECT_NEAR(k.high_pass.a2, 0.99007225036621, 1e-12);
}

TEST(KWeightingTest, BlocksAreHundredMilliseconds) {
  EXPECT_EQ(KWeightedBlocks(44100).block_len(), 4410u);
  EXPECT_EQ(KWeightedBlocks(48000).block_len(), 4800u);
  // A tenth of a second is half a frame here and rounds up to 1.
  EXPECT_EQ(KWeightedBlocks(5).block_len(), 1u);
}

}  // namespace
}  // namespace korvale::dsp
