#pragma once
#include <cstddef>
#include <cstdint>

#include <span>

#include "core/audio/sample_format.hpp"
#include "core/audio/sample_ring.hpp"

namespace korvale::audio {

// Sample conversions to 32-bit float in [-1, 1]. Pure; safe on the real-time path.
// The integer is first rounded to the nearest float, then scaled in single precision; unsigned
// types are offset by flipping the top bit, which cannot overflow.
float to_float_i8(std::int8_t x);
float to_float_i16(std::int16_t x);
float to_float_i24(std::int32_t x);
float to_float_i32(std::int32_t x);
float to_float_i64(std::int64_t x);
float to_float_u8(std::uint8_t x);
float to_float_u16(std::uint16_t x);
float to_float_u24(std::uint32_t x);
float to_float_u32(std::uint32_t x);
float to_float_u64(std::uint64_t x);
float to_float_f32(float x);
float to_float_f64(double x);

// Converts n samples of the format from raw (possibly unaligned) bytes into out.
void convert_samples(SampleFormat format, const void* raw, std::size_t n, float* out);

// Writes the first out.size() / 2 frames of `channels`-channel interleaved samples, read in place
// from a ring's two regions, as stereo into `out`: the first two channels, a mono input on both
// sides. A frame may lie across the regions' seam. Never allocates.
void to_stereo(const RingRegions& regions, std::size_t channels, std::span<float> out);

}  // namespace korvale::audio
