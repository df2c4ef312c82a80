#include "testing/on_air/on_air.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "core/audio/inputs.hpp"
#include "core/audio/tone.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/engine/kernel/audio_start.hpp"
#include "testing/engine/counting_enumerator.hpp"
#include "testing/mp3/decode.hpp"

namespace korvale::testkit {
namespace {

// Without a cloud configuration the engine runs at this rate.
constexpr std::uint32_t kRate = 44100;

// Frequency of the left channel from its rising zero crossings.
double frequency(std::span<const float> stereo) {
  std::size_t crossings = 0;
  for (std::size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < 0.0f && stereo[i] >= 0.0f) ++crossings;
  }
  return static_cast<double>(crossings) * kRate / static_cast<double>(stereo.size() / 2);
}

}  // namespace

engine::CoreDeps on_air_deps() {
  engine::CoreDeps deps;
  deps.start_audio = [](engine::AudioStart start) {
    start.settings.input = std::string(audio::kToneId);
    start.settings.dev_inputs = true;
    // The tone needs no device layer.
    return engine::start_system_audio(std::make_shared<const audio::Inputs>(nullptr),
                                      std::move(start));
  };
  deps.enumerator = std::make_shared<CountingEnumerator>();
  return deps;
}

void expect_tone(std::string_view received, std::uint32_t kbps) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(received.data()), received.size());
  // A listener may join in the middle of a frame.
  while (bytes.size() > 4 && !encoder::starts_on_frame_boundary(bytes)) bytes = bytes.subspan(1);
  const auto header = encoder::FrameHeader::parse(bytes);
  ASSERT_TRUE(header) << "no MP3 frames in " << received.size() << " bytes";
  EXPECT_EQ(header->bitrate, kbps);
  EXPECT_EQ(header->sample_rate, kRate);
  const auto decoded = decode_mp3(bytes);
  ASSERT_EQ(decoded.rate, static_cast<long>(kRate));
  ASSERT_EQ(decoded.channels, 2);
  ASSERT_GT(decoded.frames(), 2 * kRate);
  EXPECT_NEAR(frequency(std::span(decoded.samples).last(2 * kRate)), 440.0, 2.0);
}

}  // namespace korvale::testkit
