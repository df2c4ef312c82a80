// Application capture against a real, private PulseAudio daemon: test players (and pacat)
// play tones into one sink; capturing one application must give its sound and no other's.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/app_capture.hpp"
#include "core/audio/app_layer.hpp"
#include "core/audio/app_list.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/pulse/host.hpp"
#include "core/audio/pulse/peer_test_support.hpp"
#include "testing/audio/print.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"

namespace korvale::audio::pulse {
namespace {

using namespace std::chrono_literals;
using korvale::testing::PulseServer;
using peer_test::collect;
using peer_test::must;

constexpr const char* kPlayer = "korvale_app_player";
constexpr double kRate = 48000;

// A sine's amplitude in the left channel of interleaved stereo (Goertzel), 0 to 1.
double amplitude(const std::vector<float>& stereo, double freq) {
  const double w = 2 * std::numbers::pi * freq / kRate;
  double s1 = 0, s2 = 0;
  const std::size_t frames = stereo.size() / 2;
  for (std::size_t f = 0; f < frames; ++f) {
    const double s = stereo[2 * f] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return frames ? 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames) : 0.0;
}

// Three quarters of a second of sound: a player's first sound can take a while to come.
bool enough(const std::vector<float>& samples) { return samples.size() >= 72000; }

// The samples of the last half second.
std::vector<float> tail(const std::vector<float>& samples) {
  const std::size_t n = std::min<std::size_t>(samples.size(), 48000);
  return {samples.end() - static_cast<std::ptrdiff_t>(n), samples.end()};
}

// Ten seconds of a sine, 16-bit stereo, for pacat.
std::vector<std::int16_t> pacat_tone(double freq) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 10 * 48000; ++i) {
    const auto v = static_cast<std::int16_t>(
        std::lround(std::sin(2 * std::numbers::pi * freq * i / kRate) * 10000));
    samples.insert(samples.end(), {v, v});
  }
  return samples;
}

class AppCapturePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    must(server_->add_null_sink("speakers", "Speakers"));
    ASSERT_TRUE(server_->set_default_sink("speakers"));
    apps_ = make_app_host(server_->server());
  }
  void TearDown() override {
    for (pid_t pid : players_) korvale::testing::process::terminate(pid, 1000);
  }

  // Starts the test player, with extra environment entries; its process id.
  pid_t play(std::vector<std::string> args, std::vector<std::string> env = {}) {
    korvale::testing::process::Spawn spec;
    spec.argv = {KORVALE_APP_PLAYER, server_->server(), "speakers"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    if (!env.empty()) {
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      spec.env = std::move(env);
    }
    const pid_t pid = must(korvale::testing::process::spawn(spec));
    players_.push_back(pid);
    return pid;
  }

  // Waits until the application list holds every one of the names.
  std::vector<api::InputDeviceInfo> wait_listed(const std::vector<std::string>& names) {
    std::vector<api::InputDeviceInfo> apps;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      apps = list_apps(*apps_);
      const bool all = std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        return std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.name == n; });
      });
      if (all) break;
      std::this_thread::sleep_for(50ms);
    }
    return apps;
  }

  std::unique_ptr<PulseServer> server_;
  AppHostPtr apps_;
  std::vector<pid_t> players_;
};

TEST_F(AppCapturePeer, CapturesOnlyTheChosenApplicationAndListsEachOnce) {
  play({"440", "--second", "660", "0"});  // two streams of one application
  auto pacat = must(server_->play("speakers", pacat_tone(1000)));
  // This process plays too, and must never be offered.
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  int error = 0;
  pa_simple* own = pa_simple_new(server_->server().c_str(), "self", PA_STREAM_PLAYBACK, "speakers",
                                 "self", &spec, nullptr, nullptr, &error);
  ASSERT_NE(own, nullptr) << pa_strerror(error);
  const std::vector<std::int16_t> quiet(9600, 0);
  pa_simple_write(own, quiet.data(), quiet.size() * sizeof(std::int16_t), &error);

  const auto apps = wait_listed({"app:korvale_app_player", "app:pacat"});
  std::vector<std::string> names;
  for (const auto& a : apps) {
    names.push_back(a.name);
    EXPECT_EQ(a.kind, api::InputDeviceKind::Application);
    EXPECT_FALSE(a.is_default);
    EXPECT_FALSE(a.sample_rate || a.channels);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"app:korvale_app_player", "app:pacat"}));

  const struct {
    std::string name;
    std::vector<double> own, other;
  } cases[] = {{"KORVALE_APP_PLAYER", {440, 660}, {1000}}, {"pacat", {1000}, {440, 660}}};
  for (const auto& c : cases) {
    auto input = open_app(apps_, c.name);
    ASSERT_TRUE(input) << input.error().text;
    EXPECT_EQ(input->name, "app:" + c.name);
    EXPECT_EQ(input->rate, 48000u);
    EXPECT_EQ(input->channels, 2u);
    EXPECT_TRUE(input->loopback);
    EXPECT_EQ(input->consumer.capacity(), kAppRingCapacity);
    // Both streams of the player have started once both tones are there.
    const auto got = tail(collect(*input, 10s, [&](const std::vector<float>& s) {
      return enough(s) && std::all_of(c.own.begin(), c.own.end(),
                                      [&](double f) { return amplitude(tail(s), f) > 0.2; });
    }));
    ASSERT_EQ(got.size(), 48000u) << c.name;
    for (double f : c.own) EXPECT_GT(amplitude(got, f), 0.2) << c.name << " " << f;
    // Another application's tone would come at full level (0.3); only spectral leakage of
    // the own tones (more with a glitch in the window) shows at the other frequencies.
    for (double f : c.other) EXPECT_LT(amplitude(got, f), 0.03) << c.name << " " << f;
    EXPECT_FALSE(input->health->failed()) << input->health->error().value_or(Error{}).text;
  }
  pa_simple_free(own);
}

TEST_F(AppCapturePeer, ApplicationsAreListedByOutputDeviceThenSession) {
  must(server_->add_null_sink("headset", "Headset"));  // after "speakers" in the server's order
  auto pacat = must(server_->play("headset", pacat_tone(1000)));
  wait_listed({"app:pacat"});
  play({"440"});  // a later session, on the earlier device
  std::vector<std::string> names;
  for (const auto& app : wait_listed({"app:pacat", "app:korvale_app_player"})) {
    names.push_back(app.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app:korvale_app_player", "app:pacat"}));
}

TEST_F(AppCapturePeer, SoundOfAChildIsCapturedThroughTheTopMostProcess) {
  const pid_t parent = play({"440", "--child"});
  wait_listed({"app:korvale_app_player"});
  korvale::testing::LogCapture logs;
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  const auto opened = logs.entries();
  const auto line = std::find_if(opened.begin(), opened.end(), [](const log::Entry& e) {
    return e.message == "application capture opened (PulseAudio stream monitor)";
  });
  ASSERT_NE(line, opened.end());
  EXPECT_EQ(line->fields.at(0).value, "korvale_app_player");
  EXPECT_EQ(line->fields.at(1).value, std::to_string(parent));
  const auto got = tail(collect(*input, 10s, enough));
  EXPECT_GT(amplitude(got, 440), 0.2);
}

TEST_F(AppCapturePeer, AStreamOpenedLaterIsCapturedToo) {
  play({"440", "--second", "1000", "1500"});
  wait_listed({"app:korvale_app_player"});
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  // The same second holds both streams once the later one has been attached (a loaded machine
  // may glitch one of them for a moment, so wait for a clean second).
  const auto got = collect(*input, 20s, [](const std::vector<float>& s) {
    return s.size() >= 48000 && amplitude(tail(s), 1000) > 0.2 && amplitude(tail(s), 440) > 0.2;
  });
  EXPECT_GT(amplitude(tail(got), 1000), 0.2);
  EXPECT_GT(amplitude(tail(got), 440), 0.2);  // mixed with the first one
}

TEST_F(AppCapturePeer, AStreamMovedToAnotherSinkStaysCaptured) {
  must(server_->add_null_sink("headset", "Headset"));
  play({"440"});
  wait_listed({"app:korvale_app_player"});
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  ASSERT_TRUE(enough(collect(*input, 10s, enough)));

  // "<index>\t<sink>\t..." for every playback stream: ours is the only one.
  const std::string streams = must(server_->pactl({"list", "short", "sink-inputs"}));
  const std::string index = streams.substr(0, streams.find('\t'));
  must(server_->pactl({"move-sink-input", index, "headset"}));
  std::this_thread::sleep_for(300ms);
  input->consumer.release(input->consumer.available());  // what came before the move
  const auto got = tail(collect(*input, 10s, enough));
  EXPECT_GT(amplitude(got, 440), 0.2);
  EXPECT_FALSE(input->health->failed());
}

// Event sounds are no session of their own, so the player is not listed, but what it plays is
// still its sound and is captured.
TEST_F(AppCapturePeer, EventSoundsOfTheApplicationAreCapturedToo) {
  play({"440"}, {"PULSE_PROP=media.role=event"});
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (must(server_->pactl({"list", "short", "sink-inputs"})).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the player never played";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(list_apps(*apps_).empty());
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  const auto got = collect(*input, 10s, [](const std::vector<float>& s) {
    return enough(s) && amplitude(tail(s), 440) > 0.2;
  });
  EXPECT_GT(amplitude(tail(got), 440), 0.2);
}

TEST_F(AppCapturePeer, AnApplicationThatEndsFailsTheInput) {
  const pid_t player = play({"440"});
  wait_listed({"app:korvale_app_player"});
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  korvale::testing::process::terminate(player, 1000);
  ASSERT_TRUE(testing::eventually([&] { return input->health->failed(); }, 5s));
  EXPECT_EQ(input->health->error(),
            (Error{"application not running: korvale_app_player", ErrorKind::app_not_running}));
}

TEST_F(AppCapturePeer, ApplicationIdsOpenThroughTheInputList) {
  play({"440"});
  wait_listed({"app:korvale_app_player"});
  const Inputs inputs(make_host(server_->server()), make_app_layer(apps_));
  const auto listed = inputs.list_device_names(false);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "app:korvale_app_player"), listed.end());

  auto input = inputs.open_input("app: korvale_app_player ", false);
  ASSERT_TRUE(input) << input.error().text;
  EXPECT_EQ(input->name, "app:korvale_app_player");

  auto unknown = inputs.open_input("app:no-such-player", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            (Error{"application not running: no-such-player", ErrorKind::app_not_running}));
}

}  // namespace
}  // namespace korvale::audio::pulse
