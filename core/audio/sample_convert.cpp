/*
 * Turns raw device samples into floats and interleaved float frames into stereo. convert_samples
 * picks a converter by format and runs it over the buffer through convert_run; the unsigned
 * converters move their input to the signed range and call the signed ones, so both share one
 * scale per width. to_stereo works on floats already in a ring and splits the job at the seam
 * between its regions.
 */
#include "core/audio/sample_convert.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korvale::audio {

namespace {

// Each scale is 1 / 2^(bits - 1). Being a power of two, it adds no rounding of its own: -32768
// gives exactly -1, 32767 gives 32767/32768.
constexpr float kScale7 = 0x1p-7f;
constexpr float kScale15 = 0x1p-15f;
constexpr float kScale23 = 0x1p-23f;
constexpr float kScale31 = 0x1p-31f;
constexpr float kScale63 = 0x1p-63f;

template <class T, float (*Convert)(T)>
void convert_run(const void* raw, std::size_t n, float* out) {
  const auto* bytes = static_cast<const unsigned char*>(raw);
  for (std::size_t i = 0; i < n; ++i) {
    T x;
    // raw may be unaligned for T, so the bytes are copied out rather than read through a T
    // pointer.
    std::memcpy(&x, bytes + i * sizeof(T), sizeof(T));
    out[i] = Convert(x);
  }
}

}  // namespace

float to_float_i8(std::int8_t x) { return static_cast<float>(x) * kScale7; }
float to_float_i16(std::int16_t x) { return static_cast<float>(x) * kScale15; }
float to_float_i24(std::int32_t x) { return static_cast<float>(x) * kScale23; }
// The cast can round up: 2147483647 becomes 2^31, so the result is exactly 1.
float to_float_i32(std::int32_t x) { return static_cast<float>(x) * kScale31; }
float to_float_i64(std::int64_t x) { return static_cast<float>(x) * kScale63; }

float to_float_u8(std::uint8_t x) {
  // The xor yields an int; the cast back to 8 bits gives bit_cast its equal sizes. 192 becomes 64,
  // hence 0.5.
  return to_float_i8(std::bit_cast<std::int8_t>(static_cast<std::uint8_t>(x ^ 0x80u)));
}
float to_float_u16(std::uint16_t x) {
  return to_float_i16(std::bit_cast<std::int16_t>(static_cast<std::uint16_t>(x ^ 0x8000u)));
}
float to_float_u24(std::uint32_t x) {
  // Flipping bit 23 would not extend the sign through the 32-bit word, so 2^23 is subtracted
  // modulo 2^32: 0 becomes -8388608, hence -1.
  return to_float_i24(std::bit_cast<std::int32_t>(x - (1u << 23)));
}
float to_float_u32(std::uint32_t x) {
  return to_float_i32(std::bit_cast<std::int32_t>(x ^ 0x80000000u));
}
float to_float_u64(std::uint64_t x) {
  return to_float_i64(std::bit_cast<std::int64_t>(x ^ 0x8000000000000000u));
}

float to_float_f32(float x) { return x; }
float to_float_f64(double x) { return static_cast<float>(x); }

void convert_samples(SampleFormat format, const void* raw, std::size_t n, float* out) {
  switch (format) {
    case SampleFormat::i8:
      return convert_run<std::int8_t, to_float_i8>(raw, n, out);
    case SampleFormat::i16:
      return convert_run<std::int16_t, to_float_i16>(raw, n, out);
    case SampleFormat::i24:
      return convert_run<std::int32_t, to_float_i24>(raw, n, out);
    case SampleFormat::i32:
      return convert_run<std::int32_t, to_float_i32>(raw, n, out);
    case SampleFormat::i64:
      return convert_run<std::int64_t, to_float_i64>(raw, n, out);
    case SampleFormat::u8:
      return convert_run<std::uint8_t, to_float_u8>(raw, n, out);
    case SampleFormat::u16:
      return convert_run<std::uint16_t, to_float_u16>(raw, n, out);
    case SampleFormat::u24:
      return convert_run<std::uint32_t, to_float_u24>(raw, n, out);
    case SampleFormat::u32:
      return convert_run<std::uint32_t, to_float_u32>(raw, n, out);
    case SampleFormat::u64:
      return convert_run<std::uint64_t, to_float_u64>(raw, n, out);
    case SampleFormat::f32:
      return convert_run<float, to_float_f32>(raw, n, out);
    case SampleFormat::f64:
      return convert_run<double, to_float_f64>(raw, n, out);
  }
}

namespace {

void frames_to_stereo(const float* in, std::size_t channels, std::size_t right, std::size_t frames,
                      float* out) {
  for (std::size_t f = 0; f < frames; ++f) {
    out[2 * f] = in[f * channels];
    out[2 * f + 1] = in[f * channels + right];
  }
}

}  // namespace

void to_stereo(const RingRegions& regions, std::size_t channels, std::span<float> out) {
  const std::size_t frames = out.size() / 2;
  const std::size_t right = channels >= 2 ? 1 : 0;
  // Frames lying wholly in the first region. With 2 channels and 5 samples there, that is 2; frame
  // 2 has its left sample at index 4 and its right one at the start of the second region.
  const std::size_t whole_first = std::min(regions.first.size() / channels, frames);
  frames_to_stereo(regions.first.data(), channels, right, whole_first, out.data());
  std::size_t f = whole_first;
  if (f == frames) return;
  // The frame across the seam, sample by sample.
  std::size_t at = f * channels;  // of the first sample still to read, counted over both regions
  if (at < regions.first.size()) {
    const auto sample = [&](std::size_t i) {
      return i < regions.first.size() ? regions.first[i] : regions.second[i - regions.first.size()];
    };
    out[2 * f] = sample(at);
    out[2 * f + 1] = sample(at + right);
    ++f;
    at += channels;
  }
  // at is now at or past the seam, and the difference skips what the split frame used of the
  // second region: 3 channels with the seam at 4 resume at index 2.
  frames_to_stereo(regions.second.data() + (at - regions.first.size()), channels, right, frames - f,
                   out.data() + 2 * f);
}

}  // namespace korvale::audio
