/*
 * Compares the converters with exact expected floats, without tolerance, and to_stereo with a
 * plain reference computed from contiguous samples. The format table goes through convert_samples,
 * while the rounding test calls single converters directly. The stereo test moves the seam through
 * every position of a short buffer.
 */
#include "core/audio/sample_convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

namespace korvale::audio {
namespace {

// Lays the values end to end in native byte order, as convert_run reads them.
template <class T>
std::vector<unsigned char> bytes_of(std::initializer_list<T> values) {
  std::vector<unsigned char> out(values.size() * sizeof(T));
  std::size_t i = 0;
  for (T v : values) std::memcpy(out.data() + sizeof(T) * i++, &v, sizeof(T));
  return out;
}

// raw must hold as many samples as expected has entries, since the test takes the sample count
// from expected.
struct Case {
  SampleFormat format;
  std::vector<unsigned char> raw;
  std::vector<float> expected;
};

TEST(SampleConvert, AllTwelveFormatsThroughOneEntryPoint) {
  using std::int16_t, std::int32_t, std::int64_t, std::int8_t;
  using std::uint16_t, std::uint32_t, std::uint64_t, std::uint8_t;
  // The integer rows take the minimum, the zero point, half scale and the maximum. Up to 24 bits
  // the maximum stays one step below 1; at 32 and 64 bits it rounds to 1 in the cast to float.
  const std::vector<Case> cases = {
      {SampleFormat::i8, bytes_of<int8_t>({-128, 0, 64, 127}), {-1.0f, 0.0f, 0.5f, 127 / 128.0f}},
      {SampleFormat::i16,
       bytes_of<int16_t>({-32768, 0, 16384, 32767}),
       {-1.0f, 0.0f, 0.5f, 32767 / 32768.0f}},
      {SampleFormat::i24,
       bytes_of<int32_t>({-8388608, 0, 4194304, 8388607}),
       {-1.0f, 0.0f, 0.5f, 8388607 / 8388608.0f}},
      {SampleFormat::i32,
       bytes_of<int32_t>(
           {std::numeric_limits<int32_t>::min(), 0, 1 << 30, std::numeric_limits<int32_t>::max()}),
       {-1.0f, 0.0f, 0.5f, 1.0f}},
      {SampleFormat::i64,
       bytes_of<int64_t>({std::numeric_limits<int64_t>::min(), 0, int64_t{1} << 62,
                          std::numeric_limits<int64_t>::max()}),
       {-1.0f, 0.0f, 0.5f, 1.0f}},
      {SampleFormat::u8, bytes_of<uint8_t>({0, 128, 192, 255}), {-1.0f, 0.0f, 0.5f, 127 / 128.0f}},
      {SampleFormat::u16,
       bytes_of<uint16_t>({0, 32768, 49152, 65535}),
       {-1.0f, 0.0f, 0.5f, 32767 / 32768.0f}},
      {SampleFormat::u24,
       bytes_of<uint32_t>({0, 8388608, 12582912, 16777215}),
       {-1.0f, 0.0f, 0.5f, 8388607 / 8388608.0f}},
      {SampleFormat::u32,
       bytes_of<uint32_t>({0, 0x80000000u, 0xC0000000u, 0xFFFFFFFFu}),
       {-1.0f, 0.0f, 0.5f, 1.0f}},
      {SampleFormat::u64,
       bytes_of<uint64_t>({0, uint64_t{1} << 63, uint64_t{3} << 62, ~uint64_t{0}}),
       {-1.0f, 0.0f, 0.5f, 1.0f}},
      {SampleFormat::f32, bytes_of<float>({-1.0f, 0.0f, 0.25f, 1.5f}), {-1.0f, 0.0f, 0.25f, 1.5f}},
      {SampleFormat::f64,
       bytes_of<double>({-1.0, 0.0, 0.1, 1.0}),
       {-1.0f, 0.0f, static_cast<float>(0.1), 1.0f}},
  };
  // Fails when the format count grows without a new row here.
  ASSERT_EQ(cases.size(), kSampleFormatCount);
  for (const Case& c : cases) {
    // One byte of offset: buffers from a device layer need not be aligned for the type.
    std::vector<unsigned char> shifted(c.raw.size() + 1);
    std::memcpy(shifted.data() + 1, c.raw.data(), c.raw.size());
    // No case expects 99, so a sample left unwritten shows up.
    std::vector<float> out(c.expected.size(), 99.0f);
    convert_samples(c.format, shifted.data() + 1, out.size(), out.data());
    EXPECT_EQ(out, c.expected) << format_name(c.format);
    // Ties sample_bytes to the word really used: four i24 samples take 16 bytes, not 12.
    EXPECT_EQ(sample_bytes(c.format) * c.expected.size(), c.raw.size()) << format_name(c.format);
  }
}

TEST(SampleConvert, IntegerRoundsToFloatBeforeScaling) {
  // 2^24 + 1 is not a float; it rounds to 2^24 first, then scales exactly.
  EXPECT_EQ(to_float_i32((1 << 24) + 1), 0x1p-7f);
  // Taking off the 2^31 offset leaves 2^24 + 1, the same input as above; 2^24 * 2^-31 is 2^-7.
  EXPECT_EQ(to_float_u32(0x80000000u + (1u << 24) + 1), 0x1p-7f);
}

// A ring's readable part in two regions, cut anywhere (inside a frame too): the stereo is that
// of the samples laid end to end, first two channels, mono on both sides.
TEST(SampleConvert, ToStereoReadsAcrossTheRingSeam) {
  // One channel must be doubled, two pass through, and with three the last is dropped and a seam
  // can cut a frame in two places.
  for (const std::size_t channels : {1u, 2u, 3u}) {
    const std::size_t frames = 7;
    std::vector<float> samples(frames * channels);
    // Distinct values from 1 up make a read from a wrong index visible.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
    std::vector<float> expected;
    for (std::size_t f = 0; f < frames; ++f) {
      expected.push_back(samples[f * channels]);
      expected.push_back(samples[f * channels + (channels >= 2 ? 1 : 0)]);
    }
    // Both ends are included, so each region is empty once. Three channels give 21 samples and 22
    // seams.
    for (std::size_t seam = 0; seam <= samples.size(); ++seam) {
      SCOPED_TRACE(::testing::Message() << channels << " channels, seam at " << seam);
      const RingRegions regions{std::span(samples).first(seam), std::span(samples).subspan(seam)};
      std::vector<float> out(2 * frames, -1.0f);
      to_stereo(regions, channels, out);
      EXPECT_EQ(out, expected);
      // Fewer frames than the regions hold: only those, the rest of the ring stays unread.
      std::vector<float> three(6, -1.0f);
      // With the seam at or after the third frame's end, this takes the early return of to_stereo.
      to_stereo(regions, channels, three);
      EXPECT_EQ(three, std::vector<float>(expected.begin(), expected.begin() + 6));
    }
  }
}

}  // namespace
}  // namespace korvale::audio
