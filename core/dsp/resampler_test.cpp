#include "core/dsp/resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/dsp/test_signals.hpp"

namespace korvale::dsp {
namespace {

// Feeds the signal in pieces of random sample counts (odd ones included).
std::vector<float> in_pieces(StereoResampler& resampler, const std::vector<float>& signal,
                             unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<float> out;
  for (std::size_t at = 0; at < signal.size();) {
    const std::size_t n = std::min<std::size_t>(rng() % 3001, signal.size() - at);
    resampler.process(std::span(signal).subspan(at, n), out);
    at += n;
  }
  return out;
}

TEST(StereoResamplerTest, EqualRatesPassThroughAtOnce) {
  auto resampler = StereoResampler::create(44100, 44100);
  ASSERT_TRUE(resampler.has_value());
  const auto signal = test::pink_noise(44100, 0.5, 0.5);
  std::vector<float> out;
  const std::vector<float> three = {0.1f, 0.2f, 0.3f};
  resampler->process(three, out);
  EXPECT_EQ(out, three);
  out.clear();
  EXPECT_EQ(in_pieces(*resampler, signal, 1), signal);
}

TEST(StereoResamplerTest, ARateOfZeroIsRefused) {
  for (auto [from, to] : {std::pair{0u, 44100u}, std::pair{48000u, 0u}}) {
    const auto resampler = StereoResampler::create(from, to);
    ASSERT_FALSE(resampler.has_value());
    const std::string prefix =
        "resampler " + std::to_string(from) + "->" + std::to_string(to) + ": ";
    EXPECT_TRUE(resampler.error().starts_with(prefix)) << resampler.error();
    EXPECT_GT(resampler.error().size(), prefix.size());
  }
}

TEST(StereoResamplerTest, FortyEightToFortyFourOneKeepsPaceChunkByChunk) {
  auto resampler = StereoResampler::create(48000, 44100);
  ASSERT_TRUE(resampler.has_value());
  const auto signal = test::pink_noise(48000, 0.5, 5.0);
  std::vector<float> out;
  resampler->process(std::span(signal).first(2047), out);
  EXPECT_TRUE(out.empty());
  resampler->process(std::span(signal).subspan(2047, 1), out);
  EXPECT_FALSE(out.empty());

  const std::size_t chunk = 2 * StereoResampler::kChunkFrames;
  for (std::size_t chunks = 2; (chunks + 1) * chunk <= signal.size(); ++chunks) {
    resampler->process(std::span(signal).subspan(chunks * chunk - chunk, chunk), out);
    ASSERT_EQ(out.size() % 2, 0u);
    const double expected = chunks * 1024.0 * 44100.0 / 48000.0;
    const double produced = static_cast<double>(out.size() / 2);
    // Never ahead of the input, and behind it only by the resampler's own delay.
    ASSERT_LE(produced, expected + 1.0) << chunks;
    ASSERT_GE(produced, expected - 1024.0) << chunks;
  }
}

TEST(StereoResamplerTest, PieceSizesDoNotChangeTheOutput) {
  const auto signal = test::pink_noise(48000, 0.5, 3.0);
  auto whole = StereoResampler::create(48000, 44100);
  auto pieces = StereoResampler::create(48000, 44100);
  ASSERT_TRUE(whole.has_value() && pieces.has_value());
  std::vector<float> at_once;
  whole->process(signal, at_once);
  EXPECT_EQ(in_pieces(*pieces, signal, 5), at_once);
}

TEST(StereoResamplerTest, KeepsChannelsFrequencyAndLevel) {
  auto signal = test::sine(48000, 1000.0, 0.5, 3.0);
  for (std::size_t i = 1; i < signal.size(); i += 2) signal[i] = 0.0f;
  auto resampler = StereoResampler::create(48000, 44100);
  ASSERT_TRUE(resampler.has_value());
  std::vector<float> out;
  resampler->process(signal, out);
  ASSERT_GT(out.size(), 2u * 2 * 44100);
  std::size_t crossings = 0;
  double left = 0.0, right = 0.0;
  for (std::size_t f = 44100 / 2; f < 44100 / 2 + 2 * 44100; ++f) {
    if ((out[2 * f - 2] < 0.0f) != (out[2 * f] < 0.0f)) ++crossings;
    left += double{out[2 * f]} * out[2 * f];
    right += double{out[2 * f + 1]} * out[2 * f + 1];
  }
  EXPECT_NEAR(crossings / 2.0, 2000.0, 1.0);
  EXPECT_NEAR(10 * std::log10(left / (2 * 44100)), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
  EXPECT_LT(right, 1e-6);
}

// The caller fills the room in place: the same output as process() piece for piece, and with
// equal rates the room is the output's own end, so the samples are written once.
TEST(StereoResamplerTest, InPlaceFormGivesWhatProcessGives) {
  const auto signal = test::pink_noise(48000, 0.5, 2.0);
  for (const std::uint32_t to : {48000u, 44100u}) {
    SCOPED_TRACE(to);
    auto by_process = StereoResampler::create(48000, to);
    auto in_place = StereoResampler::create(48000, to);
    ASSERT_TRUE(by_process.has_value() && in_place.has_value());
    std::mt19937 rng(7);
    std::vector<float> expected;
    std::vector<float> out;
    for (std::size_t at = 0; at < signal.size();) {
      const std::size_t frames = std::min<std::size_t>(rng() % 1500, (signal.size() - at) / 2);
      const auto piece = std::span(signal).subspan(at, 2 * frames);
      by_process->process(piece, expected);
      const std::size_t before = out.size();
      const std::span<float> room = in_place->input_room(frames, out);
      ASSERT_EQ(room.size(), piece.size());
      if (to == 48000u) {
        ASSERT_EQ(room.data(), out.data() + before) << "the output itself";
      }
      std::ranges::copy(piece, room.begin());
      in_place->convert(out);
      ASSERT_EQ(out, expected) << "at sample " << at;
      at += piece.size();
    }
    EXPECT_GT(out.size(), signal.size() * to / 48000 - 4096);
  }
}

// Converting every whole frame as it arrives: no frame waits for a chunk to fill, only for
// soxr's filter, and the output is still the one of any other split (the whole signal at once,
// in chunks, or an odd sample held back until its frame is whole).
TEST(StereoResamplerTest, AsArrivedConvertsEveryWholeFrameAtOnceWithTheSameOutput) {
  const auto signal = test::pink_noise(48000, 0.5, 3.0);
  auto chunked = StereoResampler::create(48000, 44100);
  ASSERT_TRUE(chunked.has_value());
  std::vector<float> reference;
  chunked->process(signal, reference);

  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    auto resampler = StereoResampler::create(48000, 44100, StereoResampler::kAsArrived);
    ASSERT_TRUE(resampler.has_value());
    std::mt19937 rng(seed);
    std::vector<float> out;
    std::size_t fed = 0;
    while (fed < signal.size()) {
      const std::size_t n = std::min<std::size_t>(rng() % 3001, signal.size() - fed);
      resampler->process(std::span(signal).subspan(fed, n), out);
      fed += n;
      ASSERT_EQ(out.size() % 2, 0u);
      const double expected = static_cast<double>(fed / 2) * 44100.0 / 48000.0;
      const double produced = static_cast<double>(out.size() / 2);
      // Never ahead of the input; behind it by soxr's own delay, less than the chunk a chunked
      // resampler adds on top of it.
      ASSERT_LE(produced, expected + 1.0) << fed;
      if (fed >= 2 * 2048) {
        ASSERT_GE(produced, expected - StereoResampler::kChunkFrames) << fed;
      }
    }
    // Ahead of the chunked resampler by the partial chunk it still holds, the same before.
    ASSERT_GE(out.size(), reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), out.begin()));
  }
}

}  // namespace
}  // namespace korvale::dsp
