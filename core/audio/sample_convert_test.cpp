#include "core/audio/sample_convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace korvale::audio {
namespace {

template <class T>
std::vector<unsigned char> bytes_of(std::initializer_list<T> values) {
  std::vector<unsigned char> out(values.size() * sizeof(T));
  std::size_t i = 0;
  for (T v : values) std::memcpy(out.data() + sizeof(T) * i++, &v, sizeof(T));
  return out;
}

struct Case {
  SampleFormat format;
  std::vector<unsigned char> raw;
  std::vector<float> expected;
};

TEST(SampleConvert, AllTwelveFormatsThroughOneEntryPoint) {
  using std::int16_t, std::int32_t, std::int64_t, std::int8_t;
  using std::uint16_t, std::uint32_t, std::uint64_t, std::uint8_t;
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
  ASSERT_EQ(cases.size(), kSampleFormatCount);
  for (const Case& c : cases) {
    // One byte of offset: buffers from a device layer need not be aligned for the type.
    std::vector<unsigned char> shifted(c.raw.size() + 1);
    std::memcpy(shifted.data() + 1, c.raw.data(), c.raw.size());
    std::vector<float> out(c.expected.size(), 99.0f);
    convert_samples(c.format, shifted.data() + 1, out.size(), out.data());
    EXPECT_EQ(out, c.expected) << format_name(c.format);
    EXPECT_EQ(sample_bytes(c.format) * c.expected.size(), c.raw.size()) << format_name(c.format);
  }
}

TEST(SampleConvert, IntegerRoundsToFloatBeforeScaling) {
  // 2^24 + 1 is not a float; it rounds to 2^24 first, then scales exactly.
  EXPECT_EQ(to_float_i32((1 << 24) + 1), 0x1p-7f);
  EXPECT_EQ(to_float_u32(0x80000000u + (1u << 24) + 1), 0x1p-7f);
}

}  // namespace
}  // namespace korvale::audio
