// End to end: the engine starts its senders for a cloud configuration behind the real audio
// engine on the test tone and a real icecast2, listeners decode every mount, and a stop takes
// every source off the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/audio/inputs.hpp"
#include "core/audio/tone.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/engine/sinks/start_stop.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/eventually.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/mp3/decode.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 44100;

struct Mount {
  std::string path;
  std::uint32_t kbps;
};
// Two mounts per bitrate, so that each of the two encoders has to feed more than one sender.
const Mount kMounts[] = {{"/low-a", 64}, {"/low-b", 64}, {"/high-a", 128}, {"/high-b", 128}};

// Four streams with ids 1 to 4 and a single target without TLS, which makes four senders in all.
State on_air_with(const testkit::IcecastServer& server) {
  State s;
  s.token = "device-token";
  s.source_password = server.options().source_password;
  s.persisted.device_id = "device-1";
  backend::DeviceConfig config;
  config.config_version = "v1";
  config.radio = {"radio-one", "Radio One"};
  config.source.username = "source";
  std::int64_t id = 1;
  for (const auto& m : kMounts) {
    config.streams.push_back(
        {.id = id++, .name = m.path.substr(1), .mount = m.path, .bitrate = m.kbps});
  }
  config.targets = {{"local", server.host(), server.port(), false}};
  s.persisted.config = std::move(config);
  s.persisted.role_state.role = api::Role::OnAir;
  return s;
}

// Gives null after a recorded failure, since a fatal assertion cannot be used in a function that
// returns a value; the caller has to check the result.
std::shared_ptr<AudioPort> tone_engine() {
  audio::EngineSettings settings;
  settings.input = std::string(audio::kToneId);
  settings.sample_rate = kRate;
  settings.dev_inputs = true;
  auto [levels_tx, levels_rx] = api::make_levels_channel();
  // The tone needs no device layer.
  auto port = start_system_audio(
      std::make_shared<const audio::Inputs>(nullptr),
      AudioStart{settings, std::move(levels_tx), std::make_shared<api::Signals>()});
  EXPECT_TRUE(port) << (port ? "" : port.error());
  return port ? *port : nullptr;
}

// Frequency of the left channel from its rising zero crossings.
double frequency(std::span<const float> stereo) {
  std::size_t crossings = 0;
  // Samples are interleaved, so a step of 2 compares each left sample with the left sample before
  // it.
  for (std::size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < 0.0f && stereo[i] >= 0.0f) ++crossings;
  }
  // Half the sample count is the number of frames. Over one second, 440 crossings in 44100 frames
  // give 440 Hz, and one crossing more or less at the edges moves the result by 1 Hz, within the
  // tolerance of 2.
  return static_cast<double>(crossings) * kRate / static_cast<double>(stereo.size() / 2);
}

// About three seconds of the mount must be whole frames of its bitrate carrying the tone.
void expect_tone(const testkit::IcecastServer& server, const Mount& mount) {
  SCOPED_TRACE(mount.path);
  // Bytes for three seconds: 64 * 1000 / 8 * 3 is 24000, and 48000 at 128 kbps.
  const auto audio = server.listen(mount.path, mount.kbps * 1000 / 8 * 3);
  ASSERT_TRUE(audio) << server.log_text();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(audio->data()),
                                            audio->size());
  // A listener can join in the middle of a frame, so bytes are skipped up to the first frame
  // boundary. The bound of 4 stops the search when no full frame header is left.
  std::size_t start = 0;
  while (start + 4 < bytes.size() && !encoder::starts_on_frame_boundary(bytes.subspan(start))) {
    ++start;
  }
  const auto header = encoder::FrameHeader::parse(bytes.subspan(start));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->bitrate, mount.kbps);
  EXPECT_EQ(header->sample_rate, kRate);
  const auto decoded = testkit::decode_mp3(bytes.subspan(start));
  ASSERT_EQ(decoded.rate, static_cast<long>(kRate));
  ASSERT_EQ(decoded.channels, 2);
  ASSERT_GT(decoded.frames(), 2 * kRate);
  // Here 2 * kRate counts interleaved samples, 88200 of them or one second of stereo, while the
  // check above compares it with frames, two seconds. Measuring at the end keeps out the start,
  // where a decoder that enters mid-stream can lack earlier data.
  const auto last_second = std::span(decoded.samples).last(2 * kRate);
  EXPECT_NEAR(frequency(last_second), 440.0, 2.0);
}

TEST(SinksEndToEnd, StartFeedsEveryMountAndStopTakesThemAllOff) {
  testkit::IcecastServer server;
  auto started = server.start();
  ASSERT_TRUE(started) << started.error();
  auto audio = tone_engine();
  ASSERT_TRUE(audio);
  // No TLS configuration is needed, as the one target is plain.
  auto transport = std::make_shared<const icecast::SourceTransport>(nullptr);
  auto t = testkit::make_test_core(on_air_with(server),
                                   {.audio = audio,
                                    .sink_factory = std::make_shared<SenderFactory>(transport),
                                    .encoder_factory = std::make_shared<LameEncoderFactory>()});

  start_sinks(*t.core, false);

  for (const auto& m : kMounts) {
    ASSERT_TRUE(server.wait_for_mount(m.path, true, 60s)) << m.path << server.log_text();
  }
  // A mount can exist before audio flows, so this also waits until each sender has sent bytes;
  // only then do the listeners join.
  EXPECT_TRUE(testkit::eventually(
      [&] {
        const auto sinks = build_snapshot(*t.core, true).sinks;
        return sinks.size() == 4 && std::ranges::all_of(sinks, [](const api::SinkStatus& s) {
                 return s.state == api::SinkState::Connected && s.bytes_sent > 0;
               });
      },
      60s));
  std::vector<std::future<void>> listeners;
  for (const auto& m : kMounts) {
    // Capturing m by reference is fine because it names an element of the static kMounts, which
    // outlives the futures.
    listeners.push_back(std::async(std::launch::async, [&server, &m] { expect_tone(server, m); }));
  }
  for (auto& l : listeners) l.get();

  // Returns without waiting for the sender threads, so the mounts are polled until the server has
  // let go of them.
  stop_sinks(*t.core);
  for (const auto& m : kMounts) {
    EXPECT_TRUE(server.wait_for_mount(m.path, false, 30s)) << m.path << " still has a source";
  }
  t.core->shutdown();
}

}  // namespace
}  // namespace korvale::engine
