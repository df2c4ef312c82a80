#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/engine/tasks/heartbeat.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using testkit::eventually;
using testkit::FakeService;
using namespace std::chrono_literals;
using ms = Timing::ms;

TEST(HeartbeatInterval, KeepsWhatTheServiceAsksForWithinBounds) {
  auto t = testkit::make_test_core();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> seconds;
    ms wait;
  };
  const Case cases[] = {
      {std::nullopt, 10s}, {std::numeric_limits<double>::quiet_NaN(), 10s},
      {0.2, 1s},           {0.0, 1s},
      {-5.0, 1s},          {-inf, 1s},
      {2.5, 2500ms},       {59.9994, 59'999ms},
      {600.0, 60s},        {inf, 60s},
      {1e300, 60s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : "none");
    EXPECT_EQ(Heartbeat::interval(t.core->timing(), c.seconds), c.wait);
  }
}

// What the report says of the device comes from the engine as it is now: the audio engine's
// input and summary levels, the last listing of the inputs, the title on air.
TEST(BuildHeartbeat, ReportsTheInputTheLevelsAndTheTitleOfTheEngine) {
  State state;
  state.device_names = {"mic-1", "mic-2"};
  state.title.current = "Artist - Song";
  auto t = testkit::make_test_core(std::move(state));
  t.audio->set_input_status({.device = "mic-2", .state = api::InputState::Ok});
  api::Levels levels;
  levels.rms_db = {-20.0f, -21.0f};
  levels.peak_db = {-3.0f, -4.0f};
  levels.gain_reduction_db = 2.5f;
  t.audio->set_summary_levels(levels);

  const auto report = Heartbeat::build(*t.core).request;
  EXPECT_EQ(report.input.device, "mic-2");
  EXPECT_EQ(report.input.state, api::InputState::Ok);
  EXPECT_EQ(report.input.devices, (std::vector<std::string>{"mic-1", "mic-2"}));
  EXPECT_EQ(report.levels.rms_db, (std::array<float, 2>{-20.0f, -21.0f}));
  EXPECT_EQ(report.levels.peak_db, (std::array<float, 2>{-3.0f, -4.0f}));
  EXPECT_EQ(report.levels.gain_reduction_db, 2.5f);
  EXPECT_EQ(report.title, "Artist - Song");
}

// A hand-over step this device completed is acknowledged in the report, logged and saved once;
// a report that finds it unchanged neither logs nor saves again.
TEST(BuildHeartbeat, AChangedAcknowledgementIsLoggedAndSavedOnce) {
  testkit::TempDir dir;
  State state;
  state.persisted.role_state.transition =
      backend::Transition{"t-7", api::TransitionState::Requested, api::TransitionPart::Release};
  auto t = testkit::make_test_core(std::move(state), {.data_dir = dir.path()});
  testkit::LogCapture logs;

  const backend::TransitionAck released{"t-7", backend::AckState::Released};
  EXPECT_EQ(Heartbeat::build(*t.core).request.transition_ack, released);
  const auto lines = logs.entries();
  const auto line = std::ranges::find(lines, "handover acknowledgement", &log::Entry::message);
  ASSERT_NE(line, lines.end());
  EXPECT_EQ(line->level, log::Level::info);
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& f : line->fields) fields.emplace_back(f.name, f.value);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{{"transition", "t-7"},
                                                                      {"state", "Released"}}));
  const auto file = dir / state::PersistedState::kFileName;
  ASSERT_TRUE(std::filesystem::exists(file)) << "the acknowledgement is saved";
  EXPECT_EQ(state::PersistedState::load(dir.path()).role_state.transition_ack, released);

  std::filesystem::remove(file);
  EXPECT_EQ(Heartbeat::build(*t.core).request.transition_ack, released);
  EXPECT_EQ(logs.count("handover acknowledgement"), 1u);
  EXPECT_FALSE(std::filesystem::exists(file)) << "an unchanged acknowledgement is not saved again";
}

TEST(SleepOrWake, EndsOnTheWakeOrTheStopLongBeforeItsTime) {
  auto t = testkit::make_test_core({}, {.runtime = true});
  const auto heartbeat = std::make_shared<Heartbeat>(t.core);
  auto woken = t.core->handle()->start(Heartbeat::sleep_or_wake(heartbeat, ms(60s)));
  t.wake->notify();
  auto answer = woken.wait_blocking_for(testkit::kWaitLimit);
  ASSERT_TRUE(answer) << "the wake did not end a 60 s wait";
  EXPECT_TRUE(*answer);

  auto stopped = t.core->handle()->start(Heartbeat::sleep_or_wake(heartbeat, ms(60s)));
  t.stop->stop();
  answer = stopped.wait_blocking_for(testkit::kWaitLimit);
  ASSERT_TRUE(answer) << "the stop did not end a 60 s wait";
  EXPECT_TRUE(*answer);
  t.core->shutdown();
}

testkit::DesiredState desired(api::Role role, double gain_db = 0.0) {
  testkit::DesiredState d;
  d.role = role;
  d.gain_db = gain_db;
  return d;
}

// Distinct waits, so that the wait chosen tells which outcome the engine saw.
Timing short_timing() {
  Timing t;
  t.heartbeat_idle = 20ms;
  t.heartbeat_default = 400ms;
  t.heartbeat_min = 150ms;
  t.heartbeat_max = 900ms;
  t.heartbeat_superseded = 33ms;
  t.retry_stale = 44ms;
  t.retry_revoked = 66ms;
  t.retry_unreachable = 55ms;
  t.retry_other = 77ms;
  t.persist_retry = 50ms;
  return t;
}

// An engine with its runtime against the fake service, whose radio knows the device "dev-1".
class HeartbeatTask : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = FakeService::start();
    service_->radio().set_config(testkit::ServiceConfig{});
    token_ = service_->radio().add_device("dev-1");
  }
  void TearDown() override {
    if (service_) service_->release("heartbeat/");
    if (core_) core_->shutdown();
  }

  void start(std::optional<std::string> backend = std::nullopt, Timing timing = short_timing()) {
    fakes_.timing = timing;
    auto options = testkit::engine_options(dir_.path());
    options.backend_url = backend.value_or(service_->url());
    auto started = Core::start(options, false, fakes_.deps());
    ASSERT_TRUE(started) << to_string(started.error());
    core_ = *started;
  }
  void log_in() {
    core_->with_state([&](State& s) {
      s.token = token_;
      s.persisted.device_id = "dev-1";
      s.persisted.mode = api::Mode::Korvale;
      s.login_generation = 1;
    });
  }
  std::vector<testkit::HeartbeatRecord> reports() const {
    return service_->radio().heartbeats("dev-1");
  }
  bool reports_reach(std::size_t count) const {
    return eventually([&] { return reports().size() >= count; });
  }

  // The wait the engine chose after the first "next heartbeat" line logged from now on.
  std::optional<long> next_wait(std::function<void()> then = [] {}) {
    logs_.clear();
    then();
    std::optional<long> wait;
    eventually([&] {
      for (const auto& e : logs_.entries()) {
        if (e.message != "next heartbeat") continue;
        wait = std::stol(e.fields.at(0).value);
        return true;
      }
      return false;
    });
    return wait;
  }

  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::unique_ptr<FakeService> service_;
  std::shared_ptr<Core> core_;
  std::string token_;
  testkit::LogCapture logs_;
};

TEST_F(HeartbeatTask, MakesNoReportWithoutATokenOrInStandaloneMode) {
  start();
  // The idle turns go on, each without a request.
  EXPECT_TRUE(eventually([&] { return logs_.count("next heartbeat") >= 3; }));
  core_->with_state([&](State& s) {
    s.token = token_;
    s.persisted.mode = api::Mode::Standalone;
  });
  logs_.clear();
  EXPECT_TRUE(eventually([&] { return logs_.count("next heartbeat") >= 3; }));
  for (const auto& e : logs_.entries()) {
    if (e.message == "next heartbeat") {
      EXPECT_EQ(e.fields.at(0).value, "20");
    }
  }
  EXPECT_TRUE(service_->requests("heartbeat/").empty());
  EXPECT_TRUE(service_->requests("config/").empty());

  // The same engine reports as soon as the mode is the service's again.
  core_->with_state([](State& s) { s.persisted.mode = api::Mode::Korvale; });
  EXPECT_TRUE(reports_reach(1));
}

TEST_F(HeartbeatTask, WaitsAfterEachOutcomeAsLongAsItsKindWants) {
  auto& radio = service_->radio();
  struct Case {
    std::string name;
    std::function<void()> before_arrival;  // shapes the answer, made when the report arrives
    std::function<void()> while_held;      // what happens while the answer is on its way
    long wait;
  };
  const std::function<void()> nothing = [] {};
  const Case cases[] = {
      {"no interval named", nothing, nothing, 400},
      {"interval below the floor", [&] { radio.set_next_heartbeat_s(0.01); }, nothing, 150},
      {"interval above the ceiling", [&] { radio.set_next_heartbeat_s(100.0); }, nothing, 900},
      {"interval inside", [&] { radio.set_next_heartbeat_s(0.5); }, nothing, 500},
      {"service error", [&] { service_->fail_next("heartbeat/", FakeService::Failure::Status500); },
       nothing, 77},
      {"a login came meanwhile", nothing,
       [&] { core_->with_state([](State& s) { ++s.login_generation; }); }, 44},
      {"a local action came meanwhile", nothing,
       [&] { core_->with_state([](State& s) { ++s.persisted.role_state.local_action_seq; }); }, 33},
      {"device revoked", [&] { radio.revoke("dev-1"); }, nothing, 66},
  };
  service_->hold("heartbeat/");
  cases[0].before_arrival();
  start();
  log_in();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(service_->wait_held("heartbeat/", 1));
    c.while_held();
    if (i + 1 < std::size(cases)) cases[i + 1].before_arrival();
    EXPECT_EQ(next_wait([&] { service_->release_one("heartbeat/"); }), c.wait);
  }
  EXPECT_TRUE(logs_.contains("this device was revoked"));
}

TEST_F(HeartbeatTask, ARepliesOfAnOlderLoginOrBeforeALocalActionAreNotApplied) {
  auto& radio = service_->radio();
  radio.set_next_heartbeat_s(0.01);
  service_->hold("heartbeat/");
  start();
  log_in();
  ASSERT_TRUE(service_->wait_held("heartbeat/", 1));
  // Answers made from now on want the device on air.
  radio.set_desired("dev-1", desired(api::Role::OnAir));
  ASSERT_TRUE(service_->release_one("heartbeat/"));

  ASSERT_TRUE(service_->wait_held("heartbeat/", 1));
  core_->with_state([](State& s) { ++s.login_generation; });
  EXPECT_EQ(next_wait([&] { service_->release_one("heartbeat/"); }), 44);
  EXPECT_TRUE(logs_.contains("heartbeat reply of a previous login dropped"));

  ASSERT_TRUE(service_->wait_held("heartbeat/", 1));
  core_->with_state([](State& s) { ++s.persisted.role_state.local_action_seq; });
  EXPECT_EQ(next_wait([&] { service_->release_one("heartbeat/"); }), 33);
  core_->with_state([](const State& s) {
    EXPECT_EQ(s.persisted.role_state.applied_rev, 0u);
    EXPECT_EQ(s.persisted.role_state.role, api::Role::Standby);
  });

  // The next one, of the current login and not overtaken, is applied.
  service_->release("heartbeat/");
  EXPECT_TRUE(eventually([&] {
    return core_->with_state([](const State& s) { return s.persisted.role_state.applied_rev; }) ==
           1;
  }));
  EXPECT_EQ(core_->role(), api::Role::OnAir);
}

TEST_F(HeartbeatTask, ReportsTheRevisionAndTheLocalStopOnlyOnceTheyAreSaved) {
  auto& radio = service_->radio();
  radio.set_next_heartbeat_s(0.01);
  start();
  log_in();
  radio.set_desired("dev-1", desired(api::Role::Standby, 1.0));
  ASSERT_TRUE(eventually([&] { return !reports().empty() && reports().back().applied_rev == 1; }));

  // From now on no save succeeds: a directory stands where the file goes.
  std::filesystem::remove(dir_.path() / "state.json");
  std::filesystem::create_directory(dir_.path() / "state.json");
  radio.set_desired("dev-1", desired(api::Role::Standby, 2.0));
  ASSERT_TRUE(eventually([&] {
    return core_->with_state([](const State& s) { return s.persisted.role_state.applied_rev; }) ==
           2;
  }));
  flows::local_stop(*core_);
  const auto held_from = reports().size();
  ASSERT_TRUE(reports_reach(held_from + 3));
  for (const auto& r : reports()) {
    EXPECT_LE(r.applied_rev, 1u);
    EXPECT_FALSE(r.local_stop);
  }

  std::filesystem::remove(dir_.path() / "state.json");
  EXPECT_TRUE(eventually([&] {
    const auto all = reports();
    return all.back().applied_rev == 2 && all.back().local_stop;
  }));
}

TEST_F(HeartbeatTask, AnotherConfigurationVersionIsFetchedAtOnceAndTheProgrammeFollows) {
  auto& radio = service_->radio();
  radio.set_next_heartbeat_s(0.01);
  radio.set_programme("Morning show");
  start();
  log_in();
  ASSERT_TRUE(eventually([&] {
    return core_->with_state([](const State& s) { return s.programme; }) == "Morning show";
  }));
  ASSERT_TRUE(reports_reach(3));
  // The cached version announced again: no further fetch.
  EXPECT_EQ(service_->requests("config/").size(), 1u);
  EXPECT_FALSE(core_->with_state([](const State& s) { return s.config_stale; }));

  testkit::ServiceConfig next;
  next.version = "cfg-2";
  radio.set_config(next);
  radio.set_programme(std::nullopt);
  EXPECT_TRUE(eventually([&] {
    return core_->with_state([](const State& s) {
      return s.persisted.config && s.persisted.config->config_version == "cfg-2";
    });
  }));
  EXPECT_EQ(service_->requests("config/").size(), 2u);
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.config_stale);
    EXPECT_FALSE(s.programme);
  });
}

TEST_F(HeartbeatTask, AWakeWhileAReportIsOutBringsTheNextReportAtOnceOnlyOnce) {
  service_->radio().set_next_heartbeat_s(60.0);
  service_->hold("heartbeat/");
  start(std::nullopt, Timing{});
  log_in();
  ASSERT_TRUE(service_->wait_held("heartbeat/", 1));
  // An action asks for a report now while the task waits for the reply, not on the wake.
  ASSERT_TRUE(core_->with_action([&] { execute(*core_, {role::HeartbeatNow{}}); }));
  EXPECT_EQ(next_wait([&] { service_->release_one("heartbeat/"); }), 60'000);
  ASSERT_TRUE(service_->wait_held("heartbeat/", 1)) << "the stored wake did not end the wait";
  EXPECT_EQ(next_wait([&] { service_->release_one("heartbeat/"); }), 60'000);
  // The wake was one: the next report keeps its time.
  EXPECT_FALSE(service_->wait_held("heartbeat/", 1, 1500ms));
  EXPECT_EQ(reports().size(), 2u);
}

TEST_F(HeartbeatTask, AnUnreachableServiceIsAskedAgainAfterItsOwnDelay) {
  // Nothing listens at the address of the test options.
  start(testkit::engine_options(dir_.path()).backend_url);
  log_in();
  ASSERT_TRUE(eventually([&] {
    std::size_t failed = 0;
    for (const auto& e : logs_.entries()) {
      if (e.message == "next heartbeat" && e.fields.at(0).value == "55") ++failed;
    }
    return failed >= 2;
  }));
  for (const auto& e : logs_.entries()) {
    if (e.message == "next heartbeat") {
      const auto& wait = e.fields.at(0).value;
      EXPECT_TRUE(wait == "55" || wait == "20") << wait;
    }
  }
  // One line per outage, however often the report fails.
  EXPECT_EQ(logs_.count("backend unreachable"), 1u);
}

}  // namespace
}  // namespace korvale::engine
