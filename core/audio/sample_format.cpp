/*
 * Answers a format's name and its bytes per sample from one table indexed by the enum's value.
 */
#include "core/audio/sample_format.hpp"

#include <array>

namespace korvale::audio {

namespace {

struct FormatInfo {
  std::string_view name;
  std::size_t bytes;
};

// Rows must stand in the order of the SampleFormat values, because the lookups use the value as an
// unchecked index.
constexpr std::array<FormatInfo, kSampleFormatCount> kFormats{{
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

}  // namespace

std::string_view format_name(SampleFormat format) {
  return kFormats[static_cast<std::size_t>(format)].name;
}

std::size_t sample_bytes(SampleFormat format) {
  return kFormats[static_cast<std::size_t>(format)].bytes;
}

}  // namespace korvale::audio
