/*
 * Runs the real LAME encoder on generated tones and checks the result at two levels. The frame
 * headers and sizes must match the requested format with no tag data around them, and the decoded
 * audio must keep its frequency and level. Further cases cover blocks too small to encode, refused
 * sample rates and the version text.
 */
#include "core/encoder/lame.hpp"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/dsp/test_signals.hpp"
#include "testing/mp3/decode.hpp"

namespace korvale::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes join(const std::vector<Mp3Frame>& frames) {
  Bytes all;
  for (const auto& f : frames) all.insert(all.end(), f->begin(), f->end());
  return all;
}

bool contains(const Bytes& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class EncoderRateTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(EncoderRateTest, FiveSecondsOfSineGiveWholeFramesThatDecodeToTheSameTone) {
  const unsigned rate = GetParam();
  constexpr double kAmplitude = 0.5;
  auto encoder = Mp3Encoder::create(128, rate);
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  const auto pcm = dsp::test::sine(rate, 1000.0, kAmplitude, 5.0);
  std::vector<Mp3Frame> frames;
  // At 44.1 kHz this is 882 floats or 441 frames, less than the 1152 of one MP3 frame, so many
  // calls add nothing. The size must be even to keep the channels in step.
  const std::size_t block = 2 * rate / 100;  // 10 ms, as the processing thread hands it over
  for (std::size_t at = 0; at < pcm.size(); at += block) {
    encoder->encode(std::span(pcm).subspan(at, std::min(block, pcm.size() - at)), frames);
  }

  // 5 s is 191 frames at 44.1 kHz and 208 at 48 kHz; LAME keeps a few back (never flushed).
  ASSERT_GE(frames.size(), 5 * rate / 1152 - 4);
  for (const auto& f : frames) {
    const auto h = FrameHeader::parse(*f);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->frame_len, f->size());
    EXPECT_EQ(h->bitrate, 128u);
    EXPECT_EQ(h->sample_rate, rate);
    EXPECT_EQ(h->version, 1);
    // 144000 * 128 / 48000 is exactly 384. At 44100 it is 417.96, so frames have 417 bytes and
    // padded ones 418.
    EXPECT_EQ(f->size(), rate == 48000 ? 384u : (h->padding ? 418u : 417u));
  }
  const Bytes stream = join(frames);
  const auto run = count_frames(stream);
  EXPECT_EQ(run.count, frames.size());
  EXPECT_TRUE(run.clean);
  EXPECT_FALSE(contains(*frames.front(), "Xing"));
  EXPECT_FALSE(contains(*frames.front(), "Info"));
  EXPECT_FALSE(contains(stream, "ID3"));
  // An ID3v1 tag is the last 128 bytes of a stream and begins with TAG.
  EXPECT_FALSE(contains(Bytes(stream.end() - 128, stream.end()), "TAG"));

  const auto d = testkit::decode_mp3(stream);
  EXPECT_TRUE(d.clean);
  EXPECT_EQ(d.rate, rate);
  EXPECT_EQ(d.channels, 2);
  EXPECT_EQ(d.info.mode, MPG123_M_JOINT);
  EXPECT_EQ(d.info.vbr, MPG123_CBR);
  EXPECT_EQ(d.info.bitrate, 128);
  ASSERT_GE(d.samples.size(), 2u * 4 * rate);
  // Over the steady seconds 1..4: zero crossings give the frequency, RMS the level.
  std::size_t crossings = 0;
  double sum_sq = 0.0;
  // Starting one second in skips the encoder's start-up and also keeps the look back at the
  // previous frame inside the buffer.
  for (std::size_t i = rate; i < 4u * rate; ++i) {
    const float l = d.samples[2 * i];
    const float r = d.samples[2 * i + 1];
    if ((d.samples[2 * i - 2] < 0.0f) != (l < 0.0f)) ++crossings;
    sum_sq += double{l} * l + double{r} * r;
  }
  // A 1 kHz sine changes sign twice a period: 6000 crossings in 3 s, or 2000 a second.
  EXPECT_NEAR(crossings / 3.0, 2000.0, 2.0);
  // The divisor is the number of squares summed, two channels over 3 s. The expected level is 0.95
  // * 0.5 / 1.414 = 0.336, about -9.5 dB.
  const double rms_db = 10 * std::log10(sum_sq / (2.0 * 3 * rate));
  // LAME's constant-bitrate settings scale the input by 0.95 (headroom against decoder clipping).
  EXPECT_NEAR(rms_db, 20 * std::log10(0.95 * kAmplitude / std::sqrt(2.0)), 0.1);
}

INSTANTIATE_TEST_SUITE_P(Rates, EncoderRateTest, ::testing::Values(44100u, 48000u));

TEST(EncoderTest, TinyBlocksGiveNothingAndDoNotDisturbTheStream) {
  auto encoder = Mp3Encoder::create(128, 44100);
  ASSERT_TRUE(encoder.has_value());
  std::vector<Mp3Frame> frames;
  const float one = 0.5f;
  encoder->encode({}, frames);
  // A single float is half a stereo frame; encode() rounds it down to 0 frames and returns before
  // calling LAME.
  encoder->encode(std::span(&one, 1), frames);
  EXPECT_TRUE(frames.empty());
  const auto pcm = dsp::test::sine(44100, 440.0, 0.5, 1.0);
  encoder->encode(pcm, frames);
  // One second holds 38 frames at 44.1 kHz; the lower limit leaves room for those LAME holds back.
  EXPECT_GE(frames.size(), 30u);
  EXPECT_TRUE(count_frames(join(frames)).clean);
}

TEST(EncoderTest, RatesLameRefusesFailWithTheParameterText) {
  for (unsigned rate : {0u, 96000u, 12345u}) {
    // The text shows that a setter refused the rate, before lame_init_params was reached.
    const auto encoder = Mp3Encoder::create(128, rate);
    ASSERT_FALSE(encoder.has_value()) << rate;
    EXPECT_EQ(encoder.error(), "lame parameter rejected for 128 kbps");
  }
}

TEST(EncoderTest, VersionIsTheLibraryText) { EXPECT_EQ(lame_version(), get_lame_version()); }

}  // namespace
}  // namespace korvale::encoder
