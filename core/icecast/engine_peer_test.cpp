// End to end: the test tone through the audio engine and stream senders into a real icecast2,
// read back by a listener and decoded with libmpg123; loudness measured with libebur128.
#include <arpa/inet.h>
#include <ebur128.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_engine.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/tone.hpp"
#include "core/encoder/lame.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/icecast/sink_handle.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/unique_fd.hpp"
#include "testing/eventually.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/mp3/decode.hpp"
#include "testing/senders/senders.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kRate = 44100;

// The body of a mount as a listener receives it during `duration` (the HTTP head removed).
std::expected<std::vector<std::uint8_t>, std::string> listen(std::uint16_t port,
                                                             const std::string& mount,
                                                             std::chrono::milliseconds duration) {
  const util::UniqueFd owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int fd = owned.get();
  if (fd < 0) return std::unexpected(std::string("socket failed"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(std::string("connect failed"));
  }
  const std::string request = "GET " + mount + " HTTP/1.0\r\nUser-Agent: test-listener\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  char buf[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    received.append(buf, static_cast<std::size_t>(n));
  }
  const auto head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos || !received.starts_with("HTTP/1.0 200")) {
    return std::unexpected("no stream: " + received.substr(0, 200));
  }
  return std::vector<std::uint8_t>(received.begin() + static_cast<std::ptrdiff_t>(head_end) + 4,
                                   received.end());
}

// Skips to the first place where two whole frames follow each other (a listener may join in
// the middle of a frame).
std::span<const std::uint8_t> from_first_frame(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    if (encoder::starts_on_frame_boundary(bytes.subspan(i))) return bytes.subspan(i);
  }
  return {};
}

// The last `seconds` of a decoded stereo stream.
std::span<const float> tail(const testkit::DecodedMp3& d, double seconds) {
  const auto n = std::min(d.samples.size(), static_cast<std::size_t>(2 * seconds * kRate));
  return std::span(d.samples).last(n);
}

double rms_db(std::span<const float> stereo) {
  double sum = 0.0;
  for (float s : stereo) sum += double{s} * s;
  return 10.0 * std::log10(sum / static_cast<double>(stereo.size()));
}

// Frequency of the left channel from its rising zero crossings.
double frequency(std::span<const float> stereo) {
  std::size_t crossings = 0;
  for (std::size_t i = 2; i < stereo.size(); i += 2) {
    if (stereo[i - 2] < 0.0f && stereo[i] >= 0.0f) ++crossings;
  }
  return static_cast<double>(crossings) * kRate / static_cast<double>(stereo.size() / 2);
}

double loudness_lufs(std::span<const float> stereo) {
  ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
  ebur128_add_frames_float(st, stereo.data(), stereo.size() / 2);
  double lufs = 0.0;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

class EnginePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.start();
    ASSERT_TRUE(started) << started.error();
    transport_ = std::make_shared<const SourceTransport>(nullptr);
  }

  SinkHandle sender(const std::string& mount, std::uint32_t kbps) {
    SinkSpec spec;
    spec.stream_id = kbps;
    spec.stream_name = mount;
    spec.target = "local";
    spec.request.host = server_.host();
    spec.request.port = server_.port();
    spec.request.mount = mount;
    spec.request.username = "source";
    spec.request.password = server_.options().source_password;
    spec.request.user_agent = "KorvaleBroadcaster/test";
    spec.request.name = "Engine test";
    spec.request.bitrate = kbps;
    spec.request.sample_rate = kRate;
    return testkit::spawn_sender(std::move(spec), transport_, signals_);
  }

  std::unique_ptr<audio::AudioEngine> start_engine() {
    audio::EngineSettings settings;
    settings.input = std::string(audio::kToneId);
    settings.sample_rate = kRate;
    settings.dev_inputs = true;
    auto [levels_tx, levels] = api::make_levels_channel();
    auto engine = audio::AudioEngine::start(
        settings, [this](const auto& id, bool dev) { return inputs_.open_input(id, dev); },
        std::move(levels_tx), signals_);
    EXPECT_TRUE(engine.has_value());
    return std::move(*engine);
  }

  // Whole frames of one bitrate at the engine rate, and the decoded audio.
  testkit::DecodedMp3 receive(const std::string& mount, std::uint32_t kbps,
                              std::chrono::milliseconds time) {
    const auto body = listen(server_.port(), mount, time);
    EXPECT_TRUE(body.has_value()) << body.error();
    if (!body) return {};
    const auto frames = from_first_frame(*body);
    const auto header = encoder::FrameHeader::parse(frames);
    EXPECT_TRUE(header.has_value()) << mount;
    if (!header) return {};
    EXPECT_EQ(header->bitrate, kbps);
    EXPECT_EQ(header->sample_rate, kRate);
    const auto count = encoder::count_frames(frames);
    EXPECT_TRUE(count.clean) << mount;
    // At least 2 s of frames arrived, all of them whole (only the cut last one is left over).
    EXPECT_GE(count.count, static_cast<std::size_t>(2 * kRate / 1152));
    return testkit::decode_mp3(frames);
  }

  testkit::IcecastServer server_;
  std::shared_ptr<const SourceTransport> transport_;
  std::shared_ptr<api::Signals> signals_ = std::make_shared<api::Signals>();
  audio::Inputs inputs_{nullptr};  // the tone needs no device layer
};

TEST_F(EnginePeer, ToneReachesListenersOfTwoBitratesAndTheLevellerMeetsItsTarget) {
  std::vector<SinkHandle> senders;
  senders.push_back(sender("/low", 64));
  senders.push_back(sender("/high", 128));
  auto engine = start_engine();

  audio::SetOutputs outputs;
  for (std::size_t i = 0; i < senders.size(); ++i) {
    const std::uint32_t kbps = senders[i].spec().request.bitrate;
    outputs.groups.push_back(audio::OutputGroup{
        std::move(*encoder::Mp3Encoder::create(kbps, kRate)), {senders[i].feed()}});
  }
  engine->send(std::move(outputs));
  ASSERT_TRUE(server_.wait_for_mount("/low", true, 30s)) << server_.log_text();
  ASSERT_TRUE(server_.wait_for_mount("/high", true, 30s)) << server_.log_text();
  EXPECT_TRUE(testkit::eventually(
      [&] { return engine->input_status().state == api::InputState::Ok; }, 60s));

  // The tone is a 440 Hz sine at -12 dBFS: its RMS is 3 dB lower (and MP3 at these bitrates
  // takes up to half a decibel off a pure sine).
  for (const auto& [mount, kbps] : {std::pair{"/low", 64u}, std::pair{"/high", 128u}}) {
    SCOPED_TRACE(mount);
    const auto d = receive(mount, kbps, 4s);
    ASSERT_EQ(d.rate, static_cast<long>(kRate));
    const auto last = tail(d, 2.0);
    EXPECT_NEAR(rms_db(last), -15.05, 0.75);
    EXPECT_NEAR(frequency(last), 440.0, 2.0);
  }

  // The tone measures about -12.7 LUFS; the leveller brings it down to the target. Once the
  // engine's own meter says so, the listener must hear it too.
  engine->send(audio::SetLoudness{.target = -20.0f, .max_gain = 12.0f, .enabled = true});
  EXPECT_TRUE(testkit::eventually(
      [&] {
        const auto lufs = engine->summary_levels().loudness_lufs;
        return lufs && std::fabs(*lufs + 20.0f) < 0.5f;
      },
      60s));
  const auto levelled = receive("/high", 128, 6s);
  EXPECT_NEAR(loudness_lufs(tail(levelled, 3.0)), -20.0, 1.0);

  for (const auto& s : senders) EXPECT_EQ(s.status(true).state, api::SinkState::Connected);
  engine->shutdown();
  stop_all(std::move(senders));
}

}  // namespace
}  // namespace korvale::icecast
