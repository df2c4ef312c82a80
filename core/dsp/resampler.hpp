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

 private:
  using Handle = util::Handle<soxr, soxr_delete>;

  StereoResampler(Handle soxr, std::size_t max_out_frames);
  void convert_chunk(std::span<const float> chunk, std::vector<float>& out);

  Handle soxr_;
  std::vector<float> pending_;
  std::vector<float> out_;
};

}  // namespace korvale::dsp
