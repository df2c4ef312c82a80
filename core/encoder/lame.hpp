#pragma once
#include <lame/lame.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/encoder/mp3frame.hpp"

#include "core/util/handle.hpp"

namespace korvale::encoder {

// Constant-bitrate joint-stereo MP3 encoder that hands out whole frames only.
// Made on any thread, then used by one thread at a time (the processing thread); encode() only
// allocates the frames it hands out once its output buffer has grown to the block size.
class Mp3Encoder {
 public:
  static std::expected<Mp3Encoder, std::string> create(std::uint32_t bitrate_kbps,
                                                       std::uint32_t sample_rate);

  // Interleaved stereo, nominal ±1.0; appends every frame completed by these samples.
  void encode(std::span<const float> interleaved, std::vector<Mp3Frame>& frames);

  std::uint32_t bitrate() const { return bitrate_; }

 private:
  using Handle = util::Handle<lame_global_struct, lame_close>;

  Mp3Encoder(Handle handle, std::uint32_t bitrate)
      : handle_(std::move(handle)), bitrate_(bitrate) {}

  Handle handle_;
  std::uint32_t bitrate_;
  std::vector<unsigned char> out_;
  Mp3Framer framer_;
};

// The library's version text for the start-up log.
std::string lame_version();

}  // namespace korvale::encoder
