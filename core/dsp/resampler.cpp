#include "core/dsp/resampler.hpp"

#include <soxr.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/log/log.hpp"

namespace korvale::dsp {

std::expected<StereoResampler, std::string> StereoResampler::create(std::uint32_t input_rate,
                                                                    std::uint32_t output_rate,
                                                                    std::size_t chunk_frames) {
  chunk_frames = std::max<std::size_t>(chunk_frames, 1);
  if (input_rate == output_rate) {
    return StereoResampler(nullptr, input_rate, output_rate, chunk_frames, 0);
  }
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the conversion runs inside the processing thread's own time budget.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  Handle handle(soxr_create(input_rate, output_rate, 2, &error, &io, &quality, &runtime));
  if (!handle || error != nullptr) {
    return std::unexpected(fmt::format("resampler {}->{}: {}", input_rate, output_rate,
                                       error != nullptr ? error : "not created"));
  }
  // soxr hands out its output in bursts; room for two chunks' worth (of at least kChunkFrames)
  // keeps one call per chunk.
  const std::size_t per_chunk =
      (std::max(chunk_frames, kChunkFrames) * std::uint64_t{output_rate} + input_rate - 1) /
      input_rate;
  return StereoResampler(std::move(handle), input_rate, output_rate, chunk_frames,
                         2 * per_chunk + 64);
}

StereoResampler::StereoResampler(Handle soxr, std::uint32_t input_rate, std::uint32_t output_rate,
                                 std::size_t chunk_frames, std::size_t max_out_frames)
    : soxr_(std::move(soxr)),
      input_rate_(input_rate),
      output_rate_(output_rate),
      chunk_frames_(chunk_frames),
      max_out_frames_(max_out_frames) {
  if (soxr_) pending_.reserve(4096);
}

template <class Out>
void StereoResampler::process(std::span<const float> interleaved, Out& out) {
  if (!soxr_) {
    out.insert(out.end(), interleaved.begin(), interleaved.end());
    return;
  }
  pending_.insert(pending_.end(), interleaved.begin(), interleaved.end());
  convert(out);
}

template <class Out>
std::span<float> StereoResampler::input_room(std::size_t frames, Out& out) {
  const auto grow = [frames](auto& into) {
    const std::size_t at = into.size();
    into.resize(at + 2 * frames);
    return std::span<float>(into).subspan(at);
  };
  return soxr_ ? grow(pending_) : grow(out);
}

template <class Out>
void StereoResampler::convert(Out& out) {
  if (!soxr_) return;
  // Every whole chunk in one call: the same output as one call per chunk.
  const std::size_t frames = pending_.size() / 2;
  const std::size_t used = 2 * (frames - frames % chunk_frames_);
  if (used == 0) return;
  convert_frames(std::span<const float>(pending_).first(used), out);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

template <class Out>
void StereoResampler::convert_frames(std::span<const float> frames, Out& out) {
  std::size_t in_frames = frames.size() / 2;
  const float* in = frames.data();
  // A full output buffer means soxr may still hold frames: drain them with empty input (a null
  // input would end the stream).
  for (;;) {
    // Room for what this input makes and a little of soxr's backlog: `out` grows by about what
    // it receives, and a fuller backlog is drained by the next round.
    const std::size_t room =
        std::min(max_out_frames_, in_frames * std::uint64_t{output_rate_} / input_rate_ + 64);
    const std::size_t at = out.size();
    out.resize(at + 2 * room);
    std::size_t in_done = 0;
    std::size_t out_done = 0;
    const soxr_error_t error =
        soxr_process(soxr_.get(), in, in_frames, &in_done, out.data() + at, room, &out_done);
    out.resize(at + 2 * (error != nullptr ? 0 : out_done));
    if (error != nullptr) {
      log::error("dsp", "resampler error: {}", std::string_view(error));
      return;
    }
    in += 2 * in_done;
    in_frames -= in_done;
    if (out_done == room) continue;
    if (in_frames == 0 || in_done == 0) return;
  }
}

template void StereoResampler::process(std::span<const float>, std::vector<float>&);
template void StereoResampler::process(std::span<const float>, SampleBuffer&);
template std::span<float> StereoResampler::input_room(std::size_t, std::vector<float>&);
template std::span<float> StereoResampler::input_room(std::size_t, SampleBuffer&);
template void StereoResampler::convert(std::vector<float>&);
template void StereoResampler::convert(SampleBuffer&);

}  // namespace korvale::dsp
