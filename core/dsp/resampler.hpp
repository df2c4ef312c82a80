#pragma once
#include <soxr.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/util/handle.hpp"

namespace korvale::dsp {

// Converts interleaved stereo from an input's rate to the engine rate in fixed chunks of
// kChunkFrames input frames; equal rates pass through untouched.
// Made when an input is adopted; then processing thread only. process() allocates nothing in
// steady state beyond growing the caller's destination.
class StereoResampler {
 public:
  static constexpr std::size_t kChunkFrames = 1024;

  static std::expected<StereoResampler, std::string> create(std::uint32_t input_rate,
                                                            std::uint32_t output_rate);

  // Appends every output frame that can be produced so far; a partial chunk waits for more.
  void process(std::span<const float> interleaved, std::vector<float>& out);

  // The in-place form of process(), for a caller that makes its input sample by sample: room
  // for `frames` interleaved frames that the caller fills, then convert(out) appends what
  // process() would have. With equal rates the room is the end of `out` itself, so the input
  // lands in the output without a copy.
  std::span<float> input_room(std::size_t frames, std::vector<float>& out);
  void convert(std::vector<float>& out);

 private:
  using Handle = util::Handle<soxr, soxr_delete>;

  StereoResampler(Handle soxr, std::uint32_t input_rate, std::uint32_t output_rate,
                  std::size_t max_out_frames);
  // Writes soxr's output straight into `out`.
  void convert_chunk(std::span<const float> chunk, std::vector<float>& out);

  Handle soxr_;
  std::uint32_t input_rate_ = 0;
  std::uint32_t output_rate_ = 0;
  std::size_t max_out_frames_ = 0;
  std::vector<float> pending_;
};

}  // namespace korvale::dsp
