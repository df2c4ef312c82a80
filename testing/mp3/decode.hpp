#pragma once
#include <mpg123.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvale::testkit {

struct DecodedMp3 {
  long rate = 0;
  int channels = 0;
  mpg123_frameinfo2 info{};    // of the first frame: bitrate, mode, vbr
  std::vector<float> samples;  // interleaved
  // The decoder used up the bytes without an error (a cut last frame only waits for more).
  bool clean = false;

  std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

// Decodes a whole MP3 byte stream with libmpg123, to float at whatever rate it announces.
DecodedMp3 decode_mp3(std::span<const std::uint8_t> mp3);
DecodedMp3 decode_mp3(std::string_view mp3);

}  // namespace korvale::testkit
