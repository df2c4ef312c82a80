/*
 * Exercises standalone operation: going on air, the local stop, the maintenance reservation and
 * the connection test. The first three groups build a State by hand, put it in a test core, call
 * one operation directly and read the outcome back through with_state, with_sinks and the captured
 * log. The connection tests start a whole engine in a temporary directory and wait for its task
 * instead. Refusals are checked together with what they must leave unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/core.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::ServerProfile;
using Code = CoreError::Code;

// The defaults pass every check of standalone go-on-air, so a test spoils just the one property it
// is about.
ServerProfile profile(std::string id, std::string format = "mp3", bool enabled = true) {
  ServerProfile p;
  p.id = std::move(id);
  // Reads p.id because the parameter was moved from on the line before.
  p.name = "Server " + p.id;
  p.enabled = enabled;
  p.host = "127.0.0.1";
  p.port = 9;
  p.mount = "/live";
  p.format = std::move(format);
  return p;
}

// Sets the mode explicitly: a fresh State has none chosen, and go-on-air and the local stop both
// depend on it.
State standalone(std::vector<ServerProfile> profiles, bool on_air = false) {
  State s;
  s.persisted.mode = api::Mode::Standalone;
  s.persisted.profiles = std::move(profiles);
  s.persisted.standalone.on_air = on_air;
  return s;
}

bool on_air(testkit::TestCore& t) {
  return t.core->with_state([](const State& s) { return s.persisted.standalone.on_air; });
}

// Each case has a single obstacle in an otherwise startable state, so the expected error can come
// from that obstacle alone.
TEST(StandaloneGoOnAir, RefusalsChangeNothing) {
  struct Case {
    std::string_view name;
    State state;
    CoreError error;
  };
  State cloud = standalone({profile("a")});
  cloud.persisted.mode = api::Mode::Korvale;
  State held = standalone({profile("a")});
  // The maintenance flag lives beside the persisted part, not in it, so the comparison of
  // persisted states below does not cover it.
  held.maintenance = true;
  const Case cases[] = {
      {"the mode changed meanwhile", cloud, CoreError(Code::Other, "the mode changed meanwhile")},
      {"already on air", standalone({profile("a")}, true), CoreError(Code::AlreadyOnAir)},
      {"maintenance", held, CoreError(Code::Maintenance)},
      {"no profiles", standalone({}), CoreError(Code::NoProfiles)},
      {"only disabled or other formats",
       standalone({profile("a", "mp3", false), profile("b", "ogg")}), CoreError(Code::NoProfiles)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core for each case keeps one refusal from influencing the next.
    auto t = testkit::make_test_core(c.state);
    EXPECT_EQ(t.core->standalone_go_on_air().error(), c.error);
    // Compares the whole persisted part, so a refusal that advanced local_action_seq would fail
    // here as surely as one that flipped on_air.
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted; }), c.state.persisted);
  }
}

// A successful start clears last_error when it holds NoProfiles but keeps a storage error, since
// going on air does not show that the state can be saved again.
TEST(StandaloneGoOnAir, TurnsStreamingOnAndClearsAnErrorOtherThanStorage) {
  for (const bool storage_error : {false, true}) {
    SCOPED_TRACE(storage_error ? "storage error" : "other error");
    testkit::LogCapture logs;
    // The upper-case format is deliberate: "MP3" has to count as streamable just as "mp3" does.
    State s = standalone({profile("a", "MP3")});
    const CoreError storage(Code::Storage, "saving the state failed: disk full");
    s.last_error = storage_error ? storage : CoreError(Code::NoProfiles);
    auto t = testkit::make_test_core(std::move(s));

    ASSERT_TRUE(t.core->standalone_go_on_air());
    t.core->with_state([&](const State& after) {
      EXPECT_TRUE(after.persisted.standalone.on_air);
      // One successful start counts as one local action.
      EXPECT_EQ(after.persisted.role_state.local_action_seq, 1u);
      EXPECT_EQ(after.last_error, storage_error ? std::optional(storage) : std::nullopt);
    });
    EXPECT_TRUE(logs.contains(log::Level::info, "on air (standalone)"));
    // The second call meets the on_air flag set by the first and is refused.
    EXPECT_EQ(t.core->standalone_go_on_air().error(), CoreError(Code::AlreadyOnAir));
  }
}

// Runs once with a sender and once without: stopping while off air is no error and still counts as
// a local action.
TEST(LocalStop, StandaloneTurnsStreamingOffAndStopsTheSenders) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "on air" : "off air");
    testkit::LogCapture logs;
    auto t = testkit::make_test_core(standalone({profile("a")}, streaming));
    if (streaming) {
      // Places a fake sender in the core's own list, so that the stop has something to signal and
      // to take out.
      t.core->with_sinks([&](std::vector<SinkPtr>& sinks) {
        sinks.push_back(*t.sinks->spawn(testkit::sink_spec("a"), t.signals));
      });
    }
    t.core->local_stop();
    EXPECT_FALSE(on_air(t));
    t.core->with_state([](const State& s) {
      EXPECT_EQ(s.persisted.role_state.local_action_seq, 1u);
      EXPECT_FALSE(s.persisted.role_state.local_stop) << "the cloud role state is not touched";
    });
    EXPECT_TRUE(
        t.core->with_sinks([](const std::vector<SinkPtr>& sinks) { return sinks.empty(); }));
    // The core's list is empty by now, so the sender is looked up in the fake factory. An empty
    // list alone would not show that the sender was told to stop.
    if (streaming) {
      EXPECT_TRUE(t.sinks->sender("a")->stop_signalled());
    }
    EXPECT_TRUE(logs.contains(log::Level::info, "local stop"));
  }
}

// With no mode chosen the stop takes the same path as in cloud mode: it goes into role_state, and
// the standalone flag is left alone.
TEST(LocalStop, CloudModeRecordsTheStopForTheService) {
  for (const std::optional<api::Mode> mode :
       {std::optional(api::Mode::Korvale), std::optional<api::Mode>()}) {
    SCOPED_TRACE(mode ? "cloud mode" : "no mode chosen");
    State s;
    s.persisted.mode = mode;
    // Starts as true so that the test can see the new stop reset it; otherwise the earlier report
    // would pass for a report of this stop.
    s.persisted.role_state.local_stop_reported = true;
    s.persisted.standalone.on_air = true;  // not the cloud mode's business
    auto t = testkit::make_test_core(std::move(s));
    t.core->local_stop();
    t.core->with_state([](const State& after) {
      const auto& role = after.persisted.role_state;
      EXPECT_EQ(role.role, api::Role::Standby);
      EXPECT_TRUE(role.local_stop);
      EXPECT_FALSE(role.local_stop_reported);
      EXPECT_EQ(role.local_action_seq, 1u);
      EXPECT_TRUE(after.persisted.standalone.on_air);
    });
  }
}

// Follows one reservation through a refusal, a move, the end of its scope and an assignment. The
// count of release log lines tells at which of these steps it really ended.
TEST(Maintenance, OneReservationAtATime) {
  testkit::LogCapture logs;
  auto t = testkit::make_test_core(standalone({profile("a")}));
  {
    auto first = Core::reserve_maintenance(t.core);
    ASSERT_TRUE(first);
    EXPECT_EQ(Core::reserve_maintenance(t.core).error(), CoreError(Code::Maintenance));
    EXPECT_EQ(t.core->standalone_go_on_air().error(), CoreError(Code::Maintenance));

    // Two guard objects exist from here on but only the moved-to one holds the reservation, so
    // leaving the block logs one release and not two.
    MaintenanceGuard moved = std::move(*first);
    EXPECT_EQ(logs.count("maintenance reservation released"), 0u) << "a move keeps it";
    // One reservation and two refused calls have happened so far, and the count is 1: the refusals
    // added nothing.
    EXPECT_EQ(
        t.core->with_state([](const State& s) { return s.persisted.role_state; }).local_action_seq,
        1u);
  }
  EXPECT_EQ(logs.count("maintenance reservation released"), 1u);
  EXPECT_FALSE(t.core->with_state([](const State& s) { return s.maintenance; }));

  auto again = Core::reserve_maintenance(t.core);
  ASSERT_TRUE(again) << "after the drop a new reservation succeeds";
  // This guard belongs to a different core, so it can be taken while the first core is still
  // reserved.
  auto other = Core::reserve_maintenance(testkit::make_test_core().core);
  ASSERT_TRUE(other);
  *again = std::move(*other);
  // The first release came from the block above, the second from the reservation that `again` held
  // before the assignment. The other core's reservation now lives on in `again`, while the first
  // core is free.
  EXPECT_EQ(logs.count("maintenance reservation released"), 2u)
      << "assigning over a guard ends its reservation";
  EXPECT_FALSE(t.core->with_state([](const State& s) { return s.maintenance; }));
  EXPECT_TRUE(t.core->standalone_go_on_air());
}

TEST(Maintenance, RefusedWhileBusy) {
  State cloud;
  // The mode stays unset: the on-air role by itself is enough to make the engine busy.
  cloud.persisted.role_state.role = api::Role::OnAir;
  for (const State& s : {standalone({profile("a")}, true), cloud}) {
    auto t = testkit::make_test_core(s);
    EXPECT_EQ(Core::reserve_maintenance(t.core).error(), CoreError(Code::OnAir));
    EXPECT_FALSE(t.core->with_state([](const State& st) { return st.maintenance; }));
  }
}

// The connection test runs on a started engine: its attempt needs the runtime's blocking pool.
class TestConnection : public ::testing::Test {
 protected:
  // A failed assertion returns from SetUp with core_ still null, which is why TearDown checks it.
  void SetUp() override {
    auto started = Core::start(testkit::engine_options(dir_.path()), false, fakes_.deps());
    ASSERT_TRUE(started) << api::to_string(started.error());
    core_ = *started;
  }
  void TearDown() override {
    if (core_) core_->shutdown();
  }
  std::expected<api::ConnectionTest, CoreError> test(ServerProfile p,
                                                     std::optional<std::string> password) {
    // Two layers of failure come back: the outer one when the task itself failed, the inner one
    // when the connection test refused its input. The outer is folded into Code::Other so that
    // callers handle one type.
    auto answer = core_->start_task(&Core::test_connection, std::move(p), std::move(password))
                      .wait_blocking();
    if (!answer) return std::unexpected(CoreError(Code::Other, answer.error().message()));
    return *answer;
  }
  // A sender of the profile, connected, as a running broadcast has it.
  void connected_sender(const std::string& profile_id) {
    auto spec = testkit::sink_spec(profile_id);
    // Ties the sender to the saved profile, which is how the connection test can tell that this
    // profile is on air.
    spec.profile_id = profile_id;
    core_->with_sinks([&](std::vector<SinkPtr>& sinks) {
      sinks.push_back(*fakes_.sinks->spawn(spec, std::make_shared<api::Signals>()));
    });
    fakes_.sinks->sender(profile_id)->set_state(api::SinkState::Connected);
  }

  // Members are destroyed in reverse order, so the engine reference goes first and the directory
  // last.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::shared_ptr<Core> core_;
};

// These refusals are ordinary answers with ok false and a code for the user, not a CoreError as in
// the next test.
TEST_F(TestConnection, RefusedBeforeConnecting) {
  struct Case {
    std::string_view name;
    void (*edit)(ServerProfile&);
    std::string_view code;
    std::string_view detail;
  };
  const Case cases[] = {
      {"another format", [](ServerProfile& p) { p.format = "ogg"; }, "unsupported_format",
       "only MP3 can be sent"},
      {"mp3 with spaces, which saving would accept", [](ServerProfile& p) { p.format = " mp3 "; },
       "unsupported_format", "only MP3 can be sent"},
      {"an empty Icecast mount", [](ServerProfile& p) { p.mount = " "; }, "mount_invalid",
       "an Icecast mount starts with /"},
      {"an Icecast mount without its slash", [](ServerProfile& p) { p.mount = "live"; },
       "mount_invalid", "an Icecast mount starts with /"},
  };
  testkit::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProfile p = profile("a");
    c.edit(p);
    const auto result = test(p, "pw");
    ASSERT_TRUE(result) << api::to_string(result.error());
    EXPECT_EQ(*result, (api::ConnectionTest{.ok = false,
                                            .error_code = std::string(c.code),
                                            .detail = std::string(c.detail),
                                            .server = std::nullopt,
                                            .elapsed_ms = 0}));
  }
  EXPECT_FALSE(logs.contains("connection test")) << "nothing was tried";
}

TEST_F(TestConnection, ProfilesThatCannotBeSentAreErrors) {
  // The host carries a scheme, a port and a path at once; the answer names the port.
  ServerProfile bad_host = profile("a");
  bad_host.host = "http://radio.example:8000/live";
  EXPECT_EQ(test(bad_host, std::nullopt).error(),
            CoreError(Code::InvalidInput, "host: put the port in its own field"));
  // The password goes into the request unchanged: a line break in it could forge a header.
  for (std::string_view password : {"pw\r\nicy-name: forged", "pw\n", "pw\x01"}) {
    EXPECT_EQ(test(profile("a"), std::string(password)).error(),
              CoreError(Code::InvalidInput, "the password cannot contain line breaks"));
  }
}

TEST_F(TestConnection, AProfileOnAirIsNotConnectedAgain) {
  auto saved = core_->save_profile(profile("a"), "stored-pw");
  ASSERT_TRUE(saved);
  connected_sender("a");

  // No password at all and the stored one repeated both count as the connection already running.
  for (const std::optional<std::string>& password :
       {std::optional<std::string>(), std::optional<std::string>("stored-pw")}) {
    const auto result = test(*saved, password);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->detail, "connected now (on air)");
    EXPECT_EQ(result->error_code, std::nullopt);
    EXPECT_EQ(result->server, std::nullopt);
  }

  // Another password, or the profile as edited, is tried for real (nothing listens here).
  auto edited = *saved;
  // The name has no bearing on the connection, yet changing it is enough to make the profile
  // differ from the saved one.
  edited.name = "Edited";
  for (const auto& [p, password] : {std::pair{*saved, std::optional<std::string>("other-pw")},
                                    std::pair{edited, std::optional<std::string>()}}) {
    const auto result = test(p, password);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    // Only the presence of a code is required, as the kind of failure depends on the network of
    // the machine.
    EXPECT_TRUE(result->error_code);
    EXPECT_NE(result->detail, "connected now (on air)");
  }
}

}  // namespace
}  // namespace korvale::engine
