// Application capture against a real, private PulseAudio daemon: test players (and pacat)
// play tones into one sink; capturing one application must give its sound and no other's.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/app_capture.hpp"
#include "core/audio/app_layer.hpp"
#include "core/audio/app_list.hpp"
#include "core/audio/inputs.hpp"
#include "core/audio/pulse/client.hpp"
#include "core/audio/pulse/host.hpp"
#include "testing/audio/print.hpp"
#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/pulse/peer_test_support.hpp"
#include "testing/pulse/process.hpp"
#include "testing/pulse/pulse_server.hpp"

namespace korvale::audio::pulse {
namespace {

using namespace std::chrono_literals;
using korvale::testkit::PulseServer;
using peer_test::amplitude;
using peer_test::collect;
using peer_test::kRate;
using peer_test::must;
using peer_test::tail;

// Three quarters of a second of sound: a player's first sound can take a while to come.
bool enough(const std::vector<float>& samples) { return samples.size() >= 72000; }

// Enough sound, and its last half second holds the tone: a loaded machine may glitch the
// player for a moment, so a test waits for this instead of judging the first samples.
auto tone_in_tail(double freq) {
  return
      [freq](const std::vector<float>& s) { return enough(s) && amplitude(tail(s), freq) > 0.2; };
}

// Has the server kill a record stream (pactl of this version cannot).
std::expected<void, std::string> kill_source_output(const std::string& server,
                                                    std::uint32_t index) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  auto client = Client::connect(server, deadline);
  if (!client) return std::unexpected(client.error().text);
  int result = -1;
  pa_operation* op = pa_context_kill_source_output(
      client->context(), index,
      [](pa_context*, int success, void* r) { *static_cast<int*>(r) = success; }, &result);
  if (!op) return std::unexpected(client->error("kill").text);
  pa_operation_unref(op);
  if (!client->run_until([&] { return result >= 0; }, deadline) || result == 0) {
    return std::unexpected(client->error("kill").text);
  }
  return {};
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
    for (pid_t pid : players_) korvale::testkit::process::terminate(pid, 1000);
  }

  // Starts the test player (or a copy of it), with extra environment entries; its process id.
  pid_t play(std::vector<std::string> args, std::vector<std::string> env = {},
             std::string program = KORVALE_APP_PLAYER) {
    korvale::testkit::process::Spawn spec;
    spec.argv = {std::move(program), server_->server(), "speakers"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    if (!env.empty()) {
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      spec.env = std::move(env);
    }
    const pid_t pid = must(korvale::testkit::process::spawn(spec));
    players_.push_back(pid);
    return pid;
  }

  // Waits until the application list holds every one of the names.
  std::vector<api::InputDeviceInfo> wait_listed(const std::vector<std::string>& names) {
    std::vector<api::InputDeviceInfo> apps;
    const auto until = std::chrono::steady_clock::now() + 20s;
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
    const auto got = tail(collect(*input, 20s, [&](const std::vector<float>& s) {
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
  korvale::testkit::LogCapture logs;
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  const auto opened = logs.entries();
  const auto line = std::find_if(opened.begin(), opened.end(), [](const log::Entry& e) {
    return e.message == "application capture opened (PulseAudio stream monitor)";
  });
  ASSERT_NE(line, opened.end());
  EXPECT_EQ(line->fields.at(0).value, "korvale_app_player");
  EXPECT_EQ(line->fields.at(1).value, std::to_string(parent));
  const auto got = tail(collect(*input, 20s, tone_in_tail(440)));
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
  ASSERT_GT(amplitude(tail(collect(*input, 20s, tone_in_tail(440))), 440), 0.2);

  // "<index>\t<sink>\t..." for every playback stream: ours is the only one.
  const std::string streams = must(server_->pactl({"list", "short", "sink-inputs"}));
  const std::string index = streams.substr(0, streams.find('\t'));
  must(server_->pactl({"move-sink-input", index, "headset"}));
  // The move ends the recording on the old sink; at most a few fragments of it were still on
  // their way, far less than the half second of tone waited for.
  input->consumer.release(input->consumer.available());
  const auto got = tail(collect(*input, 20s, tone_in_tail(440)));
  EXPECT_GT(amplitude(got, 440), 0.2);
  EXPECT_FALSE(input->health->failed());
}

// The server ends our recording of a stream that goes on playing (here: the recording is
// killed): the stream is recorded anew, or the input fails so that it is reopened; it never
// stays silent with a healthy look.
TEST_F(AppCapturePeer, ARecordingEndedByTheServerComesBackOrFailsTheInput) {
  play({"440"});
  wait_listed({"app:korvale_app_player"});
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  ASSERT_GT(amplitude(tail(collect(*input, 20s, tone_in_tail(440))), 440), 0.2);

  // "<index>\t<source>\t..." for every record stream: ours is the only one.
  const std::string recordings = must(server_->pactl({"list", "short", "source-outputs"}));
  must(kill_source_output(server_->server(), std::stoul(recordings)));
  input->consumer.release(input->consumer.available());
  const auto got = tail(collect(*input, 20s, [&](const std::vector<float>& s) {
    return input->health->failed() || tone_in_tail(440)(s);
  }));
  if (input->health->failed()) {
    EXPECT_TRUE(input->health->error()->text.starts_with("application capture: "))
        << input->health->error()->text;
  } else {
    EXPECT_GT(amplitude(got, 440), 0.2);
    EXPECT_NE(must(server_->pactl({"list", "short", "source-outputs"})), recordings);
  }
}

// A stream that is recorded anew again and again without a sound in between (its sink is
// suspended) is given up: the input fails and is reopened instead.
TEST_F(AppCapturePeer, ARecordingThatKeepsEndingWithoutSoundFailsTheInput) {
  play({"440"});
  wait_listed({"app:korvale_app_player"});
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  must(server_->pactl({"suspend-sink", "speakers", "1"}));

  std::optional<unsigned long> killed;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!input->health->failed() && std::chrono::steady_clock::now() < until) {
    const std::string recordings = must(server_->pactl({"list", "short", "source-outputs"}));
    if (recordings.empty() || std::stoul(recordings) == killed) {
      std::this_thread::sleep_for(10ms);  // the next recording is still to come
      continue;
    }
    killed = std::stoul(recordings);
    must(kill_source_output(server_->server(), static_cast<std::uint32_t>(*killed)));
  }
  ASSERT_TRUE(input->health->failed());
  EXPECT_EQ(input->health->error(),
            (Error{"application capture: a stream of the application can no longer be recorded"}));
}

// Event sounds are no session of their own, so the player is not listed, but what it plays is
// still its sound and is captured.
TEST_F(AppCapturePeer, EventSoundsOfTheApplicationAreCapturedToo) {
  // With no session to go by, opening takes the first process of the name, and players of
  // other tests (of other builds too) may run meanwhile: this one gets a name of its own.
  const std::string name = fmt::format("korvale_event_player_{}", ::getpid());
  const auto program = server_->dir() / name;
  std::filesystem::copy_file(KORVALE_APP_PLAYER, program);
  play({"440"}, {"PULSE_PROP=media.role=event"}, program);
  ASSERT_TRUE(testkit::eventually(
      [&] {
        return !must(server_->pactl({"list", "short", "sink-inputs"})).empty();
      },
      20s, 50ms))
      << "the player never played";
  EXPECT_TRUE(list_apps(*apps_).empty());
  auto input = open_app(apps_, name);
  ASSERT_TRUE(input) << input.error().text;
  const auto got = collect(*input, 20s, tone_in_tail(440));
  EXPECT_GT(amplitude(tail(got), 440), 0.2);
}

TEST_F(AppCapturePeer, AnApplicationThatEndsFailsTheInput) {
  const pid_t player = play({"440"});
  wait_listed({"app:korvale_app_player"});
  auto input = open_app(apps_, "korvale_app_player");
  ASSERT_TRUE(input) << input.error().text;
  korvale::testkit::process::terminate(player, 1000);
  ASSERT_TRUE(testkit::eventually([&] { return input->health->failed(); }, 20s));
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

  // The program's own inputs on the user's sound server offer the applications too.
  const korvale::testkit::EnvGuard server("PULSE_SERVER", server_->server());
  const auto system = default_inputs()->list_device_names(false);
  EXPECT_NE(std::find(system.begin(), system.end(), "app:korvale_app_player"), system.end());

  auto unknown = inputs.open_input("app:no-such-player", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            (Error{"application not running: no-such-player", ErrorKind::app_not_running}));
}

}  // namespace
}  // namespace korvale::audio::pulse
