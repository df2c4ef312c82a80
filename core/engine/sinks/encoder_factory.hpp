#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "core/encoder/lame.hpp"

namespace korvale::engine {

// Makes the MP3 encoder of one output group. Called with no engine lock held, one call at a
// time. Fails with the encoder library's text.
class EncoderFactory {
 public:
  virtual ~EncoderFactory() = default;
  virtual std::expected<encoder::Mp3Encoder, std::string> create(std::uint32_t bitrate_kbps,
                                                                 std::uint32_t sample_rate) = 0;
};

// The product's factory: LAME.
class LameEncoderFactory final : public EncoderFactory {
 public:
  std::expected<encoder::Mp3Encoder, std::string> create(std::uint32_t bitrate_kbps,
                                                         std::uint32_t sample_rate) override {
    return encoder::Mp3Encoder::create(bitrate_kbps, sample_rate);
  }
};

}  // namespace korvale::engine
