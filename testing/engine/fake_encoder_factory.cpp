/*
 * Passes encoder requests on to the real encoder unless the test chose their bitrate to fail, and
 * notes each request either way.
 */
#include "testing/engine/fake_encoder_factory.hpp"

#include "core/util/lock.hpp"

namespace korvale::testkit {

std::expected<encoder::Mp3Encoder, std::string> FakeEncoderFactory::create(
    std::uint32_t bitrate_kbps, std::uint32_t sample_rate) {
  {
    auto guard = util::lock(mutex_);
    requested_.push_back(bitrate_kbps);
    // While failing_ is unset it equals no bitrate, so nothing is refused; a second fail_for
    // replaces the first.
    if (failing_ == bitrate_kbps) return std::unexpected(std::string(kFailure));
  }
  return encoder::Mp3Encoder::create(bitrate_kbps, sample_rate);
}

void FakeEncoderFactory::fail_for(std::uint32_t bitrate_kbps) {
  auto guard = util::lock(mutex_);
  failing_ = bitrate_kbps;
}

std::vector<std::uint32_t> FakeEncoderFactory::requested() const {
  auto guard = util::lock(mutex_);
  return requested_;
}

}  // namespace korvale::testkit
