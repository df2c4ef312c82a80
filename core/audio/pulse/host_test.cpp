// Against a real, private PulseAudio daemon: null sinks are the outputs, pipe sources the
// capture devices, pacat plays as an application would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "core/audio/inputs.hpp"
#include "core/audio/pulse/host.hpp"
#include "core/audio/watcher.hpp"
#include "testing/audio/print.hpp"
#include "testing/eventually.hpp"
#include "testing/pulse/peer_test_support.hpp"
#include "testing/pulse/pulse_server.hpp"
#include "testing/pulse/tone_feeder.hpp"

namespace korvale::audio::pulse {
namespace {

using namespace std::chrono_literals;
using api::InputDeviceInfo;
using api::InputDeviceKind;
using korvale::testkit::PulseServer;
using peer_test::amplitude;
using peer_test::collect;
using peer_test::must;
using peer_test::tail;

// The index of the first sample at or above the level, or the size when there is none.
std::size_t first_at_least(const std::vector<float>& samples, float level) {
  std::size_t i = 0;
  while (i < samples.size() && std::abs(samples[i]) < level) ++i;
  return i;
}

class PulsePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    speakers_ = must(server_->add_null_sink("speakers", "Speakers"));
    must(server_->add_null_sink("headset", "Headset"));
    mic_ = must(server_->add_pipe_source("mic", "Studio Mic"));
    must(server_->set_default_sink("headset"));
    must(server_->set_default_source("mic"));
    host_ = make_host(server_->server());
  }

  std::unique_ptr<PulseServer> server_;
  unsigned speakers_ = 0;
  PulseServer::PipeSource mic_;
  HostPtr host_;
};

TEST_F(PulsePeer, ListsSourcesAndSinksWithTheirDefaults) {
  Inputs inputs(host_);
  const std::vector<InputDeviceInfo> want = {
      {.name = "Studio Mic", .is_default = true, .sample_rate = 48000, .channels = 2},
      {.name = "loopback:Speakers",
       .sample_rate = 48000,
       .channels = 2,
       .kind = InputDeviceKind::Loopback},
      {.name = "loopback:Headset",
       .is_default = true,
       .sample_rate = 48000,
       .channels = 2,
       .kind = InputDeviceKind::Loopback},
  };
  EXPECT_EQ(inputs.list_devices(false), want);  // the sinks' monitors are not capture devices

  auto devices = host_->devices();
  ASSERT_TRUE(devices) << devices.error().text;
  std::vector<std::optional<std::string>> ids;
  for (const auto& d : *devices) ids.push_back(d->id());
  EXPECT_EQ(ids, (std::vector<std::optional<std::string>>{"mic", "speakers", "headset"}));

  // With only a monitor as the server's default source there is no default capture device.
  must(server_->set_default_source("speakers.monitor"));
  EXPECT_EQ(inputs.open_input(std::nullopt, false).error(),
            (Error{"no default input device", ErrorKind::not_found}));
  EXPECT_FALSE(inputs.list_devices(false).front().is_default);
}

TEST_F(PulsePeer, PipeSourceSamplesArriveUnchanged) {
  Inputs inputs(host_);
  for (const std::optional<std::string>& id :
       {std::optional<std::string>("Studio Mic"), std::optional<std::string>("mic"),
        std::optional<std::string>()}) {
    auto input = inputs.open_input(id, false);
    ASSERT_TRUE(input) << input.error().text;
    EXPECT_EQ(input->name, "Studio Mic");
    EXPECT_EQ(input->rate, 48000u);
    EXPECT_EQ(input->channels, 2u);
    EXPECT_FALSE(input->loopback);

    // Left and right differ and no sample is zero, so the pattern is easy to find.
    std::vector<std::int16_t> pattern;
    for (int i = 0; i < 4800; ++i) {
      pattern.push_back(static_cast<std::int16_t>(1 + (i * 37) % 30000));
      pattern.push_back(static_cast<std::int16_t>(-1 - (i * 53) % 30000));
    }
    ASSERT_TRUE(korvale::testkit::feed_fifo(mic_.fifo, pattern));

    const std::vector<float> got = collect(*input, 20s, [&](const std::vector<float>& v) {
      return v.size() >= first_at_least(v, 1e-6f) + pattern.size();
    });
    const std::size_t start = first_at_least(got, 1e-6f);
    ASSERT_GE(got.size(), start + pattern.size()) << "got " << got.size() << " samples";
    ASSERT_EQ(start % 2, 0u);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      ASSERT_EQ(got[start + i], pattern[i] / 32768.0f) << "sample " << i;
    }
    EXPECT_FALSE(input->health->failed());
  }
}

// The program's tests feed their tone long before anything records from it. Recording then
// gets the tone at the pace of the clock, with no more than the feeder's short lead at once:
// a backlog handed over in one go could outgrow the capture ring and show as lost audio.
TEST_F(PulsePeer, AToneFedBeforeRecordingArrivesAtTheClocksPace) {
  testkit::ToneFeeder tone(mic_.fifo);
  std::this_thread::sleep_for(1s);  // nobody records meanwhile
  Inputs inputs(host_);
  const auto opening = std::chrono::steady_clock::now();
  auto input = inputs.open_input("Studio Mic", false);
  ASSERT_TRUE(input) << input.error().text;
  constexpr std::size_t kWanted = 3 * 48000;  // a second and a half of stereo
  const std::vector<float> got =
      collect(*input, 20s, [](const std::vector<float>& v) { return v.size() >= kWanted; });
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - opening;
  ASSERT_GE(got.size(), kWanted);
  const double seconds = static_cast<double>(got.size()) / (2 * 48000.0);
  const double lead = std::chrono::duration<double>(testkit::ToneFeeder::kMostAhead).count();
  EXPECT_LE(seconds, elapsed.count() + lead + 0.1) << "after " << elapsed.count() << " s";
  EXPECT_EQ(input->health->overruns(), 0u);
  EXPECT_FALSE(input->health->failed());
}

// Ten seconds of a 1 kHz sine at half scale, as 16-bit stereo.
std::vector<std::int16_t> tone_1khz() {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 10 * 48000; ++i) {
    const auto s = static_cast<std::int16_t>(
        std::lround(16384 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0)));
    samples.push_back(s);
    samples.push_back(s);
  }
  return samples;
}

TEST_F(PulsePeer, LoopbackOfASinkCarriesWhatPlays) {
  Inputs inputs(host_);
  auto input = inputs.open_input("loopback:Speakers", false);
  ASSERT_TRUE(input) << input.error().text;
  EXPECT_EQ(input->name, "loopback:Speakers");
  EXPECT_TRUE(input->loopback);
  EXPECT_EQ(input->guards.size(), 1u);

  const auto samples = tone_1khz();
  auto player = server_->play("speakers", samples);
  ASSERT_TRUE(player) << player.error();

  // A loaded machine may glitch the player for a moment: wait for half a second of the tone.
  const auto got = tail(collect(*input, 20s, [](const std::vector<float>& v) {
    return v.size() >= 48000 && amplitude(tail(v), 1000) > 0.45;
  }));
  ASSERT_EQ(got.size(), 48000u);
  EXPECT_GT(amplitude(got, 1000), 0.45);
  // A tone 100 Hz away would show at full level; the 1 kHz one leaks only a trace there.
  EXPECT_LT(amplitude(got, 900), 0.05);
  EXPECT_LT(amplitude(got, 1100), 0.05);
  float peak = 0;
  for (std::size_t i = 0; i < got.size(); i += 2) {
    EXPECT_EQ(got[i], got[i + 1]);
    peak = std::max(peak, std::abs(got[i]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  EXPECT_FALSE(input->health->failed());
}

TEST_F(PulsePeer, AnUnloadedDeviceFailsTheInputInsteadOfMovingIt) {
  must(server_->add_pipe_source("backup", "Backup Mic"));  // somewhere a stream could move to
  Inputs inputs(host_);
  auto mic = inputs.open_input("Studio Mic", false);
  ASSERT_TRUE(mic) << mic.error().text;
  auto loopback = inputs.open_input("loopback:Speakers", false);
  ASSERT_TRUE(loopback) << loopback.error().text;

  must(server_->unload_module(mic_.module));
  must(server_->unload_module(speakers_));
  ASSERT_TRUE(testkit::eventually([&] { return mic->health->failed(); }, 20s));
  EXPECT_TRUE(mic->health->error()->text.starts_with("the audio device is no longer available"))
      << mic->health->error()->text;
  EXPECT_EQ(mic->health->error()->kind, ErrorKind::unavailable);
  ASSERT_TRUE(testkit::eventually([&] { return loopback->health->failed(); }, 20s));

  EXPECT_EQ(inputs.open_input("Studio Mic", false).error(),
            (Error{"input device \"Studio Mic\" not found", ErrorKind::not_found}));
}

// Disconnecting a stream runs its callbacks once more: closing an input must not look like a
// failure to whoever still holds its health.
TEST_F(PulsePeer, ClosingAnInputIsNoFailureOfIt) {
  Inputs inputs(host_);
  for (const std::string id : {"Studio Mic", "loopback:Speakers"}) {
    std::shared_ptr<InputHealth> health;
    {
      auto input = inputs.open_input(id, false);
      ASSERT_TRUE(input) << input.error().text;
      health = input->health;
    }
    EXPECT_FALSE(health->failed()) << id << ": " << health->error().value_or(Error{}).text;
  }
}

// Whether the thread sleeps (state S in /proc): blocked in a wait, not about to run.
bool sleeping(pid_t tid) {
  std::ifstream stat(fmt::format("/proc/self/task/{}/stat", tid));
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// The server goes away while the stream is being started: the start ends with that failure
// instead of waiting for an answer that can no longer come.
TEST_F(PulsePeer, AStreamThatFailsWhileStartingReportsItsFailure) {
  auto devices = host_->devices();
  ASSERT_TRUE(devices) << devices.error().text;
  const auto mic = std::find_if(devices->begin(), devices->end(),
                                [](const DevicePtr& d) { return d->id() == "mic"; });
  ASSERT_NE(mic, devices->end());
  auto stream = (*mic)->build_input_stream(
      StreamFormat{48000, 2, SampleFormat::f32}, [](const SampleBuffer&) {},
      [](const StreamError&) {}, 5s);
  ASSERT_TRUE(stream) << stream.error().text;

  // The frozen daemon cannot answer the start; once the starter has sent its request and
  // waits (it stays asleep, which a short wait for the loop's lock never does), it crashes.
  must(server_->freeze());
  std::atomic<pid_t> tid{0};
  std::expected<void, Error> started;
  std::thread starter([&] {
    tid = ::gettid();
    started = (*stream)->start();
  });
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (int asleep = 0; asleep < 10 && std::chrono::steady_clock::now() < until;) {
    asleep = tid != 0 && sleeping(tid) ? asleep + 1 : 0;
    std::this_thread::sleep_for(5ms);
  }
  server_->crash();
  starter.join();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().text.starts_with("cannot start recording: ")) << started.error().text;
}

TEST_F(PulsePeer, WatcherReportsAVanishedOutput) {
  auto health = InputHealth::create();  // never touched: the input counts as silent
  auto watcher = Watcher::spawn("loopback:Speakers", "Speakers", host_, health, 20ms, 0ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(health->failed());  // the output is there

  must(server_->unload_module(speakers_));
  ASSERT_TRUE(testkit::eventually([&] { return health->failed(); }, 20s));
  EXPECT_EQ(health->error(), (Error{"output device \"Speakers\" is gone"}));
}

// Without a sound server the default input reports the connection error, as a named one does.
TEST(PulseUnreachable, EveryInputGivesTheConnectionError) {
  const auto socket = std::filesystem::temp_directory_path() / "korvale-no-such-pulse" / "native";
  Inputs inputs(make_host("unix:" + socket.string()));
  const Error refused{
      "listing input devices: cannot connect to the sound server: Connection refused"};
  EXPECT_EQ(inputs.open_input("Studio Mic", false).error(), refused);
  EXPECT_EQ(inputs.open_input(std::nullopt, false).error(), refused);
}

TEST(PulseAccess, ARefusingServerGivesThePermissionText) {
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon trusts clients of its own user";
  auto server = PulseServer::start({.anonymous = false});
  ASSERT_TRUE(server) << server.error();
  Inputs inputs(make_host((*server)->server()));
  const Error refused{"system audio recording is not allowed by the sound server (Access denied)",
                      ErrorKind::access_denied};
  EXPECT_EQ(inputs.open_input("Studio Mic", false).error(), refused);
  EXPECT_EQ(inputs.open_input("loopback:Speakers", false).error(), refused);
  EXPECT_TRUE(inputs.list_devices(false).empty());
}

}  // namespace
}  // namespace korvale::audio::pulse
