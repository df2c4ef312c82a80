#pragma once
#include <array>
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

namespace detail {

struct FormatInfo {
  std::string_view name;
  std::size_t bytes;
};

inline constexpr std::array<FormatInfo, kSampleFormatCount> kFormats{{
    {"i8", 1},
    {"i16", 2},
    {"i24", 4},
    {"i32", 4},
    {"i64", 8},
    {"u8", 1},
    {"u16", 2},
    {"u24", 4},
    {"u32", 4},
    {"u64", 8},
    {"f32", 4},
    {"f64", 8},
}};

}  // namespace detail

// Defined here so that a device layer can name formats without linking the audio module.
constexpr std::string_view format_name(SampleFormat format) {
  return detail::kFormats[static_cast<std::size_t>(format)].name;
}

// Bytes one sample of the format occupies in a buffer.
constexpr std::size_t sample_bytes(SampleFormat format) {
  return detail::kFormats[static_cast<std::size_t>(format)].bytes;
}

}  // namespace korvale::audio
