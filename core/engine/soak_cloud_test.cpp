// The engine in cloud mode over a long stretch: logged in to the broadcasting service, on air on
// the test tone with the senders its configuration gives, into a real icecast2 that is
// restarted now and then. Meanwhile the service fails a report now and then (a 500, or a reply
// broken off), goes away for a stretch, changes the desired gain, and the device is moved to
// another channel (stopped by the service, moved, back on air). The run must end as it began
// (threads, descriptors, memory), the reports must keep the service's pace, each outage must be
// logged once, "snapshot.json" must be written at most every 2 s and every stream must decode
// cleanly at a listener.
//
// KORVALE_SOAK_MINUTES sets the length (2 when unset: the CI run, with the periods scaled down
// so that every activity comes round at least once).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/audio/tone.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/on_air/soak.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::FakeService;
using testkit::Stream;

// Connections of a sanitizer build on a loaded machine may take many seconds.
constexpr auto kLong = 90s;

// The pace the service asks for, inside the engine's clamp, so the delay is exactly this.
constexpr double kPaceS = 1.0;
constexpr auto kPace = 1000ms;
// A report is on time within this of the pace, measured where the service receives them.
constexpr auto kOnTime = 50ms;
// The share of the reports no failure, outage, restart or change came near that must be on
// time: a loaded two-core machine under a sanitizer delays one now and then.
constexpr double kOnTimeShare = 0.75;
// What every such report must keep to all the same; an engine that lost the pace (a second
// report at once, or one that waits for a retry) is far outside.
constexpr auto kEarliest = kPace / 2;
constexpr auto kLatest = 4 * kPace;
// After an event is over its effects may still reach the next report.
constexpr auto kAfterEvent = 1500ms;

const Stream kStreams[] = {{"/cloud-128", 128}, {"/cloud-64", 64}};
const testkit::ServiceConfig::Channel kChannels[] = {{"main", "Main"}, {"news", "News"}};

// How often each activity comes round. A long run uses the real periods; a short one scaled
// down so that each comes round at least once.
struct Periods {
  Clock::duration icecast_restart;
  Clock::duration gain_change;
  Clock::duration channel_change;
  Clock::duration failure;  // a report answered 500, or broken off
  Clock::duration outage;   // the service away for `outage_length`
  Clock::duration outage_length;
};

Periods periods_for(double minutes) {
  if (minutes >= 10.0) {
    return {.icecast_restart = 120s,
            .gain_change = 30s,
            .channel_change = 120s,
            .failure = 45s,
            .outage = 300s,
            .outage_length = 30s};
  }
  // A failed report holds the next one back for the retry delay (up to 10 s), so failures are
  // rarer here than the rest: the reports between them must stay many enough to judge.
  return {.icecast_restart = 45s,
          .gain_change = 12s,
          .channel_change = 40s,
          .failure = 25s,
          .outage = 70s,
          .outage_length = 12s};
}

testkit::ServiceConfig config_for(const testkit::IcecastServer& icecast) {
  testkit::ServiceConfig config;
  config.source_password = icecast.options().source_password;
  config.streams.clear();
  std::int64_t id = 0;
  for (const auto& s : kStreams) {
    config.streams.push_back(
        {.id = ++id, .name = s.mount.substr(1), .mount = s.mount, .bitrate = s.kbps});
  }
  config.targets.at(0).host = icecast.host();
  config.targets.at(0).port = icecast.port();
  config.channels.assign(std::begin(kChannels), std::end(kChannels));
  config.channel = kChannels[0];
  return config;
}

// A stretch of time during which something out of the ordinary happened.
struct Window {
  Clock::time_point from;
  Clock::time_point to;
};

class CloudSoak : public ::testing::Test {
 protected:
  template <class T>
  T await(asio::awaitable<T> call) {
    return runtime::testkit::await_on(caller_.handle(), std::move(call));
  }

  bool all_connected(const Dudezodazoz& engine) const {
    return testkit::all_connected(engine, kStreams);
  }
  void expect_all_back(const Dudezodazoz& engine) {
    testkit::expect_all_back(engine, icecast_, kStreams, kLong);
  }

  // What the service wants of the device, always on the tone: these engines have no other input.
  testkit::DesiredState wanted(api::Role role) const {
    return {.role = role, .gain_db = gain_db_, .input_device = std::string(audio::kToneId)};
  }

  // Until the service has received a report sent after this moment.
  bool reported_after(Clock::time_point moment) const {
    return testkit::eventually(
        [&] {
          const auto beats = service_->radio().heartbeats(device_);
          return !beats.empty() && beats.back().at > moment;
        },
        kLong, 20ms);
  }

  testkit::IcecastServer icecast_;
  testkit::TempDir dir_;
  std::unique_ptr<FakeService> service_ = FakeService::start();
  std::string device_;
  double gain_db_ = 0.0;
  runtime::Runtime caller_ = runtime::testkit::make_runtime("soak-caller", 1);
};

TEST_F(CloudSoak, OnAirThroughFailuresOutagesRestartsAndChangesWithoutGrowing) {
  const double minutes = testkit::soak_minutes();
  const auto periods = periods_for(minutes);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(minutes * 60.0));
  ASSERT_TRUE(icecast_.start());
  auto& radio = service_->radio();
  radio.set_config(config_for(icecast_));
  radio.set_next_heartbeat_s(kPaceS);

  auto options = testkit::engine_options(dir_.path());
  options.backend_url = service_->url();
  options.dev_inputs = true;
  auto started = Dudezodazoz::start(options, testkit::on_air_deps());
  ASSERT_TRUE(started) << api::to_string(started.error());
  auto& engine = *started;
  const auto in = await(engine.login(std::string(testkit::RadioModel::kUser),
                                     std::string(testkit::RadioModel::kPassword), std::nullopt));
  ASSERT_TRUE(in) << api::to_string(in.error());
  const auto* logged_in = std::get_if<api::LoginOutcome::LoggedIn>(&in->outcome);
  ASSERT_TRUE(logged_in);
  device_ = logged_in->device_id;
  radio.set_desired(device_, wanted(api::Role::Standby));
  const auto went = await(engine.go_on_air());
  ASSERT_TRUE(went) << api::to_string(went.error());
  expect_all_back(engine);
  testkit::expect_clean_streams(icecast_, kStreams);

  testkit::FileWrites snapshot_writes(dir_ / "snapshot.json");
  testkit::GrowthWatch growth;
  testkit::LogCapture logs;
  std::vector<Window> windows;
  const auto seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  int restarts = 0, gain_changes = 0, channel_changes = 0, failures = 0, outages = 0;
  std::size_t channel = 0;
  auto next_restart = Clock::now();
  auto next_gain = Clock::now() + periods.gain_change;
  auto next_channel = Clock::now() + periods.channel_change;
  auto next_failure = Clock::now() + periods.failure / 2;
  auto next_outage = Clock::now() + periods.outage;
  const auto all_came_round = [&] {
    return growth.has_baseline() && gain_changes > 0 && channel_changes > 0 && failures > 0 &&
           outages > 0;
  };

  // The first restart is the warm-up: what the process holds after it is the baseline. One
  // activity at a time, so that each outcome can be told apart.
  auto since = Clock::now();  // the start of the previous pass
  while (!all_came_round() || Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= next_restart) {
      SCOPED_TRACE(fmt::format("icecast restart {}", restarts + 1));
      ASSERT_TRUE(icecast_.restart());
      ++restarts;
      expect_all_back(engine);
      windows.push_back({now, Clock::now()});
      testkit::expect_clean_streams(icecast_, kStreams);
      if (::testing::Test::HasFailure()) break;
      growth.settle();
      next_restart = Clock::now() + periods.icecast_restart;
    } else if (now >= next_failure) {
      // A 500 is the service answering; a reply broken off is a short outage of its own.
      const bool broken_off = std::uniform_int_distribution<int>(0, 1)(random) == 1;
      SCOPED_TRACE(fmt::format("failure {} ({})", failures + 1, broken_off ? "broken off" : "500"));
      logs.clear();
      const auto asked = service_->requests("heartbeat/").size();
      service_->fail_next(
          "heartbeat/", broken_off ? FakeService::Failure::Drop : FakeService::Failure::Status500);
      EXPECT_TRUE(testkit::eventually(
          [&] { return service_->requests("heartbeat/").size() > asked; }, kLong, 20ms));
      EXPECT_TRUE(reported_after(Clock::now()));
      windows.push_back({now, Clock::now()});
      EXPECT_EQ(logs.count("backend unreachable:"), broken_off ? 1u : 0u);
      EXPECT_EQ(logs.count("backend error:"), broken_off ? 0u : 1u);
      EXPECT_TRUE(all_connected(engine)) << "a failed report leaves the broadcast alone";
      ++failures;
      next_failure = Clock::now() + periods.failure;
    } else if (now >= next_outage) {
      SCOPED_TRACE(fmt::format("outage {}", outages + 1));
      logs.clear();
      service_->go_down();
      // Long enough for several reports to fail.
      std::this_thread::sleep_for(periods.outage_length);
      EXPECT_TRUE(all_connected(engine)) << "the broadcast goes on through the outage";
      service_->come_back();
      const auto back = Clock::now();
      EXPECT_TRUE(reported_after(back));
      EXPECT_TRUE(testkit::eventually([&] { return logs.contains("backend reachable"); }, kLong));
      windows.push_back({now, Clock::now()});
      EXPECT_EQ(logs.count("backend unreachable:"), 1u) << "once per outage";
      EXPECT_EQ(logs.count("backend reachable"), 1u);
      ++outages;
      growth.settle();
      next_outage = Clock::now() + periods.outage;
    } else if (now >= next_channel) {
      // The service takes the device off the air, the user moves it to the other channel and
      // puts it back on air.
      channel = (channel + 1) % std::size(kChannels);
      const auto& to = kChannels[channel];
      SCOPED_TRACE(fmt::format("channel change {} to {}", channel_changes + 1, to.slug));
      radio.set_desired(device_, wanted(api::Role::Standby));
      EXPECT_TRUE(testkit::eventually(
          [&] { return engine.role() == api::Role::Standby && !engine.snapshot().sending; }, kLong,
          20ms));
      for (const auto& s : kStreams) EXPECT_TRUE(icecast_.wait_for_mount(s.mount, false, kLong));
      const auto moved = await(engine.set_channel(to.slug));
      EXPECT_TRUE(moved) << api::to_string(moved.error());
      EXPECT_TRUE(testkit::eventually(
          [&] {
            const auto shown = engine.snapshot();
            return shown.channel && shown.channel->slug == to.slug && !shown.channel_pending;
          },
          kLong, 20ms))
          << "the new channel's configuration arrived";
      const auto back = await(engine.go_on_air());
      EXPECT_TRUE(back) << api::to_string(back.error());
      expect_all_back(engine);
      windows.push_back({now, Clock::now()});
      testkit::expect_clean_streams(icecast_, kStreams);
      if (::testing::Test::HasFailure()) break;
      ++channel_changes;
      growth.settle();
      next_channel = Clock::now() + periods.channel_change;
    } else if (now >= next_gain) {
      // Whole tenths, so that the snapshot shows exactly the value asked for.
      const float db = static_cast<float>(std::uniform_int_distribution<int>(-60, 60)(random)) / 10;
      gain_db_ = db;
      const auto rev = radio.set_desired(device_, wanted(api::Role::OnAir));
      EXPECT_TRUE(testkit::eventually(
          [&] {
            const auto beats = radio.heartbeats(device_);
            return engine.snapshot().gain_db == db && !beats.empty() &&
                   beats.back().applied_rev >= rev;
          },
          kLong, 20ms))
          << "gain " << db << " of revision " << rev;
      windows.push_back({now, Clock::now()});
      ++gain_changes;
      next_gain = Clock::now() + periods.gain_change;
    }
    // A report sent on a kept-alive connection just as the service closes it fails: a request
    // that is not idempotent is never sent twice. That transport failure is an event too.
    if (logs.contains("backend unreachable:")) {
      windows.push_back({since, Clock::now()});
      logs.clear();
    }
    since = now;
    std::this_thread::sleep_for(100ms);
  }

  // The reports' pace, from where the service received them; only the gaps that no event came
  // near are judged.
  ASSERT_FALSE(windows.empty());
  const auto beats = radio.heartbeats(device_);
  const auto touched = [&](Clock::time_point from, Clock::time_point to) {
    return std::ranges::any_of(
        windows, [&](const Window& w) { return from <= w.to + kAfterEvent && w.from <= to; });
  };
  std::vector<Clock::duration> judged;
  for (std::size_t i = 1; i < beats.size(); ++i) {
    if (beats[i - 1].at < windows.front().from) continue;  // before the loop
    if (!touched(beats[i - 1].at, beats[i].at)) judged.push_back(beats[i].at - beats[i - 1].at);
  }
  const auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  ASSERT_GE(judged.size(), 10u) << "enough quiet reports to judge the pace";
  const auto on_time = std::ranges::count_if(
      judged, [](Clock::duration d) { return d >= kPace - kOnTime && d <= kPace + kOnTime; });
  std::string gaps;
  for (const auto d : judged) gaps += fmt::format(" {}", ms(d));
  EXPECT_GE(static_cast<double>(on_time), kOnTimeShare * static_cast<double>(judged.size()))
      << "reports within " << ms(kOnTime) << " ms of " << ms(kPace) << " ms; gaps (ms):" << gaps;
  for (const auto d : judged) {
    EXPECT_GE(d, kEarliest) << "gaps (ms):" << gaps;
    EXPECT_LE(d, kLatest) << "gaps (ms):" << gaps;
  }

  // "snapshot.json" follows the engine at most once per period; the watch may see a write a
  // poll late, never a whole period early.
  const auto writes = snapshot_writes.gaps();
  EXPECT_FALSE(writes.empty()) << "the senders' reconnections changed the snapshot";
  for (const auto gap : writes) {
    EXPECT_GE(gap, 1500ms) << "snapshot.json written again after " << ms(gap) << " ms";
  }
  RecordProperty("icecast_restarts", restarts);
  EXPECT_TRUE(engine.busy()) << "still on air at the end";
  std::printf(
      "cloud soak: %.1f min, %d icecast restarts, %d gain changes, %d channel changes, %d "
      "failed reports, %d outages, %zu reports (%zu judged, %td on time), %zu snapshot writes\n",
      minutes, restarts, gain_changes, channel_changes, failures, outages, beats.size(),
      judged.size(), on_time, writes.size() + 1);
  engine.shutdown();
  EXPECT_TRUE(testkit::eventually([] { return testkit::passing_threads() == 0; }, kLong));
}

}  // namespace
}  // namespace korvale::engine
