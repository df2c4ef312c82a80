#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvale::audio {

// The twelve sample types a capture stream may deliver; the value is the buffer's format tag.
// 24-bit samples are held in 32-bit words.
enum class SampleFormat : std::uint8_t {
  i8 = 0,
  i16 = 1,
  i24 = 2,
  i32 = 3,
  i64 = 4,
  u8 = 5,
  u16 = 6,
  u24 = 7,
  u32 = 8,
  u64 = 9,
  f32 = 10,
  f64 = 11,
};

inline constexpr std::size_t kSampleFormatCount = 12;

std::string_view format_name(SampleFormat format);
// Bytes one sample of the format occupies in a buffer.
std::size_t sample_bytes(SampleFormat format);

}  // namespace korvale::audio
