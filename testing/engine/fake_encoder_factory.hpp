#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/sinks/encoder_factory.hpp"

namespace korvale::testkit {

// Real LAME encoders, except for one chosen bitrate, which fails as the library refuses a
// setting. Records every bitrate asked for. Any thread.
class FakeEncoderFactory final : public engine::EncoderFactory {
 public:
  static constexpr std::string_view kFailure = "the encoder refused the settings";

  std::expected<encoder::Mp3Encoder, std::string> create(std::uint32_t bitrate_kbps,
                                                         std::uint32_t sample_rate) override;

  void fail_for(std::uint32_t bitrate_kbps);
  std::vector<std::uint32_t> requested() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::uint32_t> failing_;
  std::vector<std::uint32_t> requested_;
};

}  // namespace korvale::testkit
