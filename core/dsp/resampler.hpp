#pragma once
#include <soxr.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/util/handle.hpp"

namespace korvale::dsp {

// An allocator whose growth leaves the new floats unset: for sample buffers that are written
// right after they grow, where zeroing them first would be one more pass over the samples.
template <class T>
struct UninitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>& /*other*/) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using SampleBuffer = std::vector<float, UninitAllocator<float>>;

// Converts interleaved stereo from an input's rate to the engine rate in whole chunks of input
// frames (kChunkFrames unless asked otherwise); equal rates pass through untouched. soxr's
// output does not depend on how its input is split, so the chunk size changes only how long a
// frame waits for its chunk to fill: kAsArrived converts every whole frame at once, and a frame
// waits only for soxr's own filter.
// Made when an input is adopted; then processing thread only. process() allocates nothing in
// steady state beyond growing the caller's destination.
class StereoResampler {
 public:
  static constexpr std::size_t kChunkFrames = 1024;
  static constexpr std::size_t kAsArrived = 1;

  static std::expected<StereoResampler, std::string> create(
      std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames = kChunkFrames);

  // Appends every output frame that can be produced so far; a partial chunk waits for more.
  // For std::vector<float> and SampleBuffer.
  template <class Out>
  void process(std::span<const float> interleaved, Out& out);

  // The in-place form of process(), for a caller that makes its input sample by sample: room
  // for `frames` interleaved frames that the caller fills, then convert(out) appends what
  // process() would have. With equal rates the room is the end of `out` itself, so the input
  // lands in the output without a copy.
  template <class Out>
  std::span<float> input_room(std::size_t frames, Out& out);
  template <class Out>
  void convert(Out& out);

 private:
  using Handle = util::Handle<soxr, soxr_delete>;

  StereoResampler(Handle soxr, std::uint32_t input_rate, std::uint32_t output_rate,
                  std::size_t chunk_frames, std::size_t max_out_frames);
  // Writes soxr's output straight into `out`.
  template <class Out>
  void convert_frames(std::span<const float> frames, Out& out);

  Handle soxr_;
  std::uint32_t input_rate_ = 0;
  std::uint32_t output_rate_ = 0;
  std::size_t chunk_frames_ = kChunkFrames;
  std::size_t max_out_frames_ = 0;
  SampleBuffer pending_;
};

}  // namespace korvale::dsp
