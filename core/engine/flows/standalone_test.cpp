/*
 * Exercises the standalone flows one level below the end-to-end tests, with fake senders in place
 * of real streaming. The simpler tests build a State by hand, run one flow on a Core made from it,
 * and then read back the state, the list of running senders and the captured log. The sync tests
 * go on air first and then save or delete profiles, counting which senders were started or told to
 * stop. The race, connection test and facade cases need a started engine with its own data
 * directory, because they depend on saved state, the runtime or the public calls.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/dudezodazoz.hpp"
#include "core/engine/flows/maintenance.hpp"
#include "core/engine/flows/profiles.hpp"
#include "core/engine/flows/standalone.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/icecast/source_request.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/tcp/scripted_server.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::ServerProfile;
using Code = CoreError::Code;

// An engine over fakes whose saves land in a scratch directory of this test program.
testkit::TestCore test_core(State state = {}) {
  // One directory serves every core made here for the life of the test program. Tests on these
  // cores therefore assert on the state in memory and not on the saved file; the tests that load
  // the file use a directory of their own.
  static const testkit::TempDir scratch;
  return testkit::make_test_core(std::move(state), {.data_dir = scratch.path()});
}

// Two calls with the same arguments give equal profiles, which the sync test uses to save a
// profile without changing it. The name follows the id, so "a" becomes "Server a".
ServerProfile profile(std::string id, std::string format = "mp3", bool enabled = true) {
  ServerProfile p;
  p.id = std::move(id);
  p.name = "Server " + p.id;
  p.enabled = enabled;
  p.host = "127.0.0.1";
  p.port = 9;
  p.mount = "/live";
  p.format = std::move(format);
  return p;
}

// With on_air set, just the flag is on: no sender is started, so a test that needs both has to add
// the sender itself.
State standalone(std::vector<ServerProfile> profiles, bool on_air = false) {
  State s;
  s.persisted.mode = api::Mode::Standalone;
  s.persisted.profiles = std::move(profiles);
  s.persisted.standalone.on_air = on_air;
  return s;
}

// Reads the flag in the state, which can be on while no sender runs, as after the last profile is
// disabled.
bool on_air(testkit::TestCore& t) {
  return t.core->with_state([](const State& s) { return s.persisted.standalone.on_air; });
}

// Each case breaks one condition of going on air. The persisted state is compared as a whole, so a
// refused call may not advance the local action counter either.
TEST(StandaloneGoOnAir, RefusalsChangeNothing) {
  struct Case {
    std::string_view name;
    State state;
    CoreError error;
  };
  // Both special states keep a profile that could be sent, so the expected refusal cannot come
  // from the profile list.
  State cloud = standalone({profile("a")});
  cloud.persisted.mode = api::Mode::Korvale;
  State held = standalone({profile("a")});
  held.maintenance = true;
  // In the last case the two profiles fail for different reasons: "a" is MP3 but disabled, "b" is
  // enabled but Ogg. Neither may count as something to send.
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
    auto t = test_core(c.state);
    EXPECT_EQ(flows::standalone_go_on_air(*t.core).error(), c.error);
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted; }), c.state.persisted);
  }
}

TEST(StandaloneGoOnAir, TurnsStreamingOnAndClearsAnErrorOtherThanStorage) {
  for (const bool storage_error : {false, true}) {
    SCOPED_TRACE(storage_error ? "storage error" : "other error");
    testkit::LogCapture logs;
    // The upper-case format shows that the choice of MP3 profiles ignores case; a case-sensitive
    // match would end in NoProfiles here.
    State s = standalone({profile("a", "MP3")});
    const CoreError storage(Code::Storage, "saving the state failed: disk full");
    // A storage error has to outlive the go-on-air, because starting to stream does not show that
    // saving works again. NoProfiles stands in for the errors that a successful start clears.
    s.last_error = storage_error ? storage : CoreError(Code::NoProfiles);
    auto t = test_core(std::move(s));

    ASSERT_TRUE(flows::standalone_go_on_air(*t.core));
    t.core->with_state([&](const State& after) {
      EXPECT_TRUE(after.persisted.standalone.on_air);
      // The counter starts at 0 in a fresh state, so 1 means that the go-on-air was counted as
      // exactly one local action.
      EXPECT_EQ(after.persisted.role_state.local_action_seq, 1u);
      EXPECT_EQ(after.last_error, storage_error ? std::optional(storage) : std::nullopt);
    });
    EXPECT_TRUE(logs.contains(log::Level::info, "on air (standalone)"));
    // The first call left the flag on, so repeating it is refused and does not start a second set
    // of senders.
    EXPECT_EQ(flows::standalone_go_on_air(*t.core).error(), CoreError(Code::AlreadyOnAir));
  }
}

// The off-air round shows that a stop with nothing to stop still goes through: it counts as a
// local action and is logged like a real one.
TEST(LocalStop, StandaloneTurnsStreamingOffAndStopsTheSenders) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "on air" : "off air");
    testkit::LogCapture logs;
    auto t = test_core(standalone({profile("a")}, streaming));
    if (streaming) {
      // The state's flag starts nothing, so the sender that the stop has to end is put into the
      // list by hand.
      t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
        sinks.push_back(*t.sinks->spawn(testkit::sink_spec("a"), t.signals));
      });
    }
    flows::local_stop(*t.core);
    EXPECT_FALSE(on_air(t));
    t.core->with_state([](const State& s) {
      EXPECT_EQ(s.persisted.role_state.local_action_seq, 1u);
      EXPECT_FALSE(s.persisted.role_state.local_stop) << "the cloud role state is not touched";
    });
    // An empty list alone would not prove a stop, since a sender could be dropped from it while
    // still running. The stop signal is therefore checked as well.
    EXPECT_TRUE(t.core->sinks().with_senders(
        [](const std::vector<SinkPtr>& sinks) { return sinks.empty(); }));
    // Off air no sender "a" was ever spawned, so there is none to ask.
    if (streaming) {
      EXPECT_TRUE(t.sinks->sender("a")->stop_signalled());
    }
    EXPECT_TRUE(logs.contains(log::Level::info, "local stop"));
  }
}

TEST(LocalStop, CloudModeRecordsTheStopForTheService) {
  // A state without a chosen mode takes the same path as cloud mode, so both must give the same
  // result.
  for (const std::optional<api::Mode> mode :
       {std::optional(api::Mode::Korvale), std::optional<api::Mode>()}) {
    SCOPED_TRACE(mode ? "cloud mode" : "no mode chosen");
    State s;
    s.persisted.mode = mode;
    // Starts as true so that the false expected below proves a reset: the new stop still has to be
    // reported, whatever was reported earlier.
    s.persisted.role_state.local_stop_reported = true;
    s.persisted.standalone.on_air = true;  // not the cloud mode's business
    auto t = test_core(std::move(s));
    flows::local_stop(*t.core);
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

TEST(Maintenance, OneReservationAtATime) {
  testkit::LogCapture logs;
  auto t = test_core(standalone({profile("a")}));
  {
    auto first = flows::reserve_maintenance(t.core);
    ASSERT_TRUE(first);
    // While the guard lives, both a second reservation and a go-on-air are refused with the same
    // code.
    EXPECT_EQ(flows::reserve_maintenance(t.core).error(), CoreError(Code::Maintenance));
    EXPECT_EQ(flows::standalone_go_on_air(*t.core).error(), CoreError(Code::Maintenance));

    // The emptied guard stays in scope next to the new one and both are destroyed at the closing
    // brace. The count of 1 after it shows that the emptied guard releases nothing.
    MaintenanceGuard moved = std::move(*first);
    EXPECT_EQ(logs.count("maintenance reservation released"), 0u) << "a move keeps it";
    // The granted reservation counts as one local action. The two refused calls before this line
    // added nothing, or the value would be above 1.
    EXPECT_EQ(
        t.core->with_state([](const State& s) { return s.persisted.role_state; }).local_action_seq,
        1u);
  }
  EXPECT_EQ(logs.count("maintenance reservation released"), 1u);
  EXPECT_FALSE(t.core->with_state([](const State& s) { return s.maintenance; }));

  auto again = flows::reserve_maintenance(t.core);
  ASSERT_TRUE(again) << "after the drop a new reservation succeeds";
  // The TestCore is a temporary that is gone after this statement, so this guard outlives it and
  // must still be able to end its reservation later.
  auto other = flows::reserve_maintenance(test_core().core);
  ASSERT_TRUE(other);
  *again = std::move(*other);
  // One release came from the scope above, the second from the guard that was just overwritten.
  EXPECT_EQ(logs.count("maintenance reservation released"), 2u)
      << "assigning over a guard ends its reservation";
  EXPECT_FALSE(t.core->with_state([](const State& s) { return s.maintenance; }));
  // A guard is still alive here, but it now belongs to the other core, so this core can go on air.
  EXPECT_TRUE(flows::standalone_go_on_air(*t.core));
}

// Busy has two forms: the standalone flag in standalone mode, and the OnAir role in a state with
// no mode chosen. Either one must block a reservation and leave the maintenance flag off.
TEST(Maintenance, RefusedWhileBusy) {
  State cloud;
  cloud.persisted.role_state.role = api::Role::OnAir;
  for (const State& s : {standalone({profile("a")}, true), cloud}) {
    auto t = test_core(s);
    EXPECT_EQ(flows::reserve_maintenance(t.core).error(), CoreError(Code::OnAir));
    EXPECT_FALSE(t.core->with_state([](const State& st) { return st.maintenance; }));
  }
}

// Standalone senders while on air, over the fake senders.

std::vector<std::string> running_keys(testkit::TestCore& t) {
  // Keys are copied in list order, so comparing the result with a vector checks the order of the
  // senders as well as which ones run.
  return t.core->sinks().with_senders([](const std::vector<SinkPtr>& sinks) {
    std::vector<std::string> keys;
    for (const auto& sink : sinks) keys.push_back(sink->spec().key);
    return keys;
  });
}

// Returns the first field of that name. A missing field gives a visible marker, so a failed
// comparison shows which one was absent.
std::string field(const log::Entry& entry, std::string_view name) {
  for (const auto& f : entry.fields) {
    if (f.name == name) return f.value;
  }
  return "<none>";
}

// The fields sinks, added, removed and encoders of the last sync line.
std::string last_sync(const testkit::LogCapture& logs) {
  // Each matching entry overwrites the one before, so the newest sync wins. The initial text
  // remains when there was no sync at all.
  std::string found = "<no sync>";
  for (const auto& e : logs.entries()) {
    if (e.message != "profiles changed: sinks synced") continue;
    found = fmt::format("sinks {} added {} removed {} encoders {}", field(e, "sinks"),
                        field(e, "added"), field(e, "removed"), field(e, "encoders"));
  }
  return found;
}

// The fake factory's list keeps stopped senders too, so its size counts starts: 2 on going on air,
// 3 after the rename, 4 after the new password. Deleting and disabling start nothing and leave it
// at 4.
TEST(SyncStandaloneSinks, OnlyChangedSendersRestart) {
  testkit::LogCapture logs;
  auto t = test_core(standalone({profile("a"), profile("b")}));
  ASSERT_TRUE(flows::standalone_go_on_air(*t.core));
  ASSERT_EQ(running_keys(t), (std::vector<std::string>{"a", "b"}));
  // Kept from the start because looking up a key later gives the replacement: after the rename,
  // "a" names the new sender while this handle still shows the stopped one.
  const auto first_a = t.sinks->sender("a");
  const auto first_b = t.sinks->sender("b");

  // Same values and no password given, so the stored login stays and there is nothing to sync, nor
  // a sync line to log.
  ASSERT_TRUE(flows::save_profile(*t.core, profile("a"), std::nullopt));
  EXPECT_EQ(t.sinks->senders().size(), 2u) << "an unchanged profile restarts nothing";
  EXPECT_EQ(logs.count("profiles changed: sinks synced"), 0u);

  // A name-only edit is enough to replace the sender, although host, port and mount stay the same.
  auto renamed = profile("a");
  renamed.name = "Renamed";
  ASSERT_TRUE(flows::save_profile(*t.core, renamed, std::nullopt));
  EXPECT_EQ(t.sinks->senders().size(), 3u);
  EXPECT_TRUE(first_a->stop_signalled());
  EXPECT_FALSE(first_b->stop_signalled()) << "b keeps its connection";
  // Had the replacement for "a" simply been appended, the order would be b, a.
  EXPECT_EQ(running_keys(t), (std::vector<std::string>{"a", "b"})) << "in profile order";
  // Replacing one sender counts as one removed and one added. The two profiles do not differ in
  // format or bitrate, so two sinks share one encoder.
  EXPECT_EQ(last_sync(logs), "sinks 2 added 1 removed 1 encoders 1");

  // No field of the profile changes here. The password is given separately, so the sync has to
  // notice it in addition to the profile's own fields.
  ASSERT_TRUE(flows::save_profile(*t.core, profile("b"), "new-pw"));
  EXPECT_TRUE(first_b->stop_signalled()) << "a new password is a new login";
  EXPECT_FALSE(t.sinks->sender("a")->stop_signalled());
  EXPECT_EQ(t.sinks->senders().size(), 4u);

  const auto second_b = t.sinks->sender("b");
  ASSERT_TRUE(flows::delete_profile(*t.core, "a"));
  EXPECT_EQ(running_keys(t), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(second_b->stop_signalled());
  // A pure removal: nothing is added, and the encoder stays because "b" still uses it.
  EXPECT_EQ(last_sync(logs), "sinks 1 added 0 removed 1 encoders 1");

  auto disabled = profile("b");
  disabled.enabled = false;
  ASSERT_TRUE(flows::save_profile(*t.core, disabled, std::nullopt));
  EXPECT_TRUE(running_keys(t).empty());
  EXPECT_TRUE(second_b->stop_signalled());
  // Losing the last sender does not count as a stop, so the flag stays on and a new go-on-air is
  // still blocked.
  EXPECT_TRUE(on_air(t)) << "on air without senders until the user stops";
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.go_on_air_blocker(); }),
            api::Blocker::AlreadyOnAir);
  EXPECT_EQ(t.sinks->senders().size(), 4u);
}

// Saving has to succeed in all three cases while the running sender is left alone.
TEST(SyncStandaloneSinks, NothingChangesOffAirInMaintenanceOrInCloudMode) {
  struct Case {
    std::string_view name;
    void (*change)(State&);
  };
  const Case cases[] = {
      {"off air", [](State& s) { s.persisted.standalone.on_air = false; }},
      {"maintenance", [](State& s) { s.maintenance = true; }},
      {"cloud mode", [](State& s) { s.persisted.mode = api::Mode::Korvale; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = test_core(standalone({profile("a")}));
    ASSERT_TRUE(flows::standalone_go_on_air(*t.core));
    // Changes the state directly instead of through a flow, so the sender from the go-on-air keeps
    // running. A sync that ignored the condition would then be visible.
    t.core->with_state(c.change);
    auto renamed = profile("a");
    // The renamed profile would stop and replace a sender, the new one would add one. One start in
    // total and no stop signal rule out both.
    renamed.name = "Renamed";
    ASSERT_TRUE(flows::save_profile(*t.core, renamed, std::nullopt));
    ASSERT_TRUE(flows::save_profile(*t.core, profile("new"), std::nullopt));
    EXPECT_EQ(t.sinks->senders().size(), 1u);
    EXPECT_FALSE(t.sinks->sender("a")->stop_signalled());
  }
}

// Hands out fake senders, but holds each spawn until the test opens the gate: a go-on-air
// parked there holds the action lock in the middle of its actions.
class GatedSinks final : public SinkFactory {
 public:
  explicit GatedSinks(std::shared_ptr<testkit::FakeSinkFactory> inner) : inner_(std::move(inner)) {}

  std::expected<SinkPtr, CoreError> spawn(icecast::SinkSpec spec,
                                          std::shared_ptr<api::Signals> signals) override {
    {
      // The lock covers just the wait and ends before the inner factory is called. Counting before
      // waiting lets the test learn that a spawn has arrived while it is still held.
      std::unique_lock lock(mutex_);
      ++parked_;
      changed_.notify_all();
      // Once open, the gate stays open, so a later go-on-air passes without stopping here.
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_->spawn(std::move(spec), std::move(signals));
  }
  // False means that no spawn arrived within the limit. The count is not lowered again, so this
  // also holds for a spawn that has already moved on.
  bool wait_parked(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return parked_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // The test and the parked spawns wait on the same condition variable for different things, so
    // all of them are woken and check their own condition.
    changed_.notify_all();
  }

 private:
  std::shared_ptr<testkit::FakeSinkFactory> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t parked_ = 0;
  bool open_ = false;
};

// Two outcomes are right. If the second go-on-air gets the lock before the stop, it is refused and
// the stop leaves everything off; if the stop comes first, the second starts streaming again. The
// test therefore compares flag, senders and saved file with each other, and repeats to give both
// orders a chance.
TEST(LocalStop, AGoOnAirRacingItNeverEndsOnAirWithoutSenders) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    testkit::TempDir dir;
    auto fakes = testkit::make_engine_fakes();
    // Wraps the fake factory instead of replacing it, so the spawned senders are still the
    // ordinary fakes.
    auto gate = std::make_shared<GatedSinks>(fakes.sinks);
    auto deps = fakes.deps();
    deps.sink_factory = gate;
    auto started = Core::start(testkit::engine_options(dir.path()), false, std::move(deps));
    ASSERT_TRUE(started) << api::to_string(started.error());
    auto core = *started;
    ASSERT_TRUE(flows::set_mode(*core, api::Mode::Standalone));
    ASSERT_TRUE(flows::save_profile(*core, profile("a"), "pw"));

    // The first go-on-air parks in its sender start with the action lock held; the stop and a
    // second go-on-air queue up behind it.
    std::thread first([&] { EXPECT_TRUE(flows::standalone_go_on_air(*core)); });
    // Without this wait the other two threads could run before the first go-on-air is in the
    // middle of its actions.
    ASSERT_TRUE(gate->wait_parked(testkit::kWaitLimit));
    // The result is ignored because success and refusal are both possible, depending on who gets
    // the lock first.
    std::thread second([&] { (void)flows::standalone_go_on_air(*core); });
    std::thread stop([&] { flows::local_stop(*core); });
    gate->open();
    first.join();
    second.join();
    stop.join();

    const bool streaming =
        core->with_state([](const State& s) { return s.persisted.standalone.on_air; });
    const bool senders = core->sinks().with_senders(
        [](const std::vector<SinkPtr>& sinks) { return !sinks.empty(); });
    EXPECT_EQ(senders, streaming) << "on air exactly while senders run";
    // Loaded before the shutdown, so the file shows what the flows saved themselves.
    EXPECT_EQ(state::PersistedState::load(dir.path()).standalone.on_air, streaming)
        << "and saved so";
    core->shutdown();
  }
}

// The connection test runs on a started engine: its attempt needs the runtime's blocking pool.
class TestConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Core::start(testkit::engine_options(dir_.path()), false, fakes_.deps());
    ASSERT_TRUE(started) << api::to_string(started.error());
    core_ = *started;
  }
  void TearDown() override {
    // The test framework runs this even after a failed SetUp, when no core was stored.
    if (core_) core_->shutdown();
  }
  std::expected<api::ConnectionTest, CoreError> test(ServerProfile p,
                                                     std::optional<std::string> password) {
    // There are two layers of failure. An error of the task itself is turned into Code::Other
    // here, while the flow's own answer, value or error, is passed on unchanged.
    auto answer = core_->start_task(&flows::test_connection, std::move(p), std::move(password))
                      .wait_blocking();
    if (!answer) return std::unexpected(CoreError(Code::Other, answer.error().message()));
    return *answer;
  }
  // A sender of the profile, connected, as a running broadcast has it.
  void connected_sender(const std::string& profile_id) {
    auto spec = testkit::sink_spec(profile_id);
    spec.profile_id = profile_id;
    // Goes around the go-on-air flow: the list gets a sender while the state's on-air flag stays
    // as it was.
    core_->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
      sinks.push_back(*fakes_.sinks->spawn(spec, std::make_shared<api::Signals>()));
    });
    // A fake makes no connection of its own, so its state has to be set by hand.
    fakes_.sinks->sender(profile_id)->set_state(api::SinkState::Connected);
  }

  // Declared before the core so that it is destroyed after it: the directory still exists while
  // the core goes away.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::shared_ptr<Core> core_;
};

// These refusals come back as a normal result with ok false and a code, not as a CoreError, so a
// caller can show them like any other failed test.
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
    // The whole result is compared: no server banner and zero elapsed time fit an answer given
    // before any connection.
    EXPECT_EQ(*result, (api::ConnectionTest{.ok = false,
                                            .error_code = std::string(c.code),
                                            .detail = std::string(c.detail),
                                            .server = std::nullopt,
                                            .elapsed_ms = 0}));
  }
  EXPECT_FALSE(logs.contains("connection test")) << "nothing was tried";
}

// Unlike an unsupported format or a bad mount, input that a save would reject comes back as a
// CoreError and gives no ConnectionTest at all.
TEST_F(TestConnection, ProfilesThatCannotBeSentAreErrors) {
  ServerProfile bad_host = profile("a");
  bad_host.host = "http://radio.example:8000/live";
  EXPECT_EQ(test(bad_host, std::nullopt).error(),
            CoreError(Code::InvalidInput, "host: put the port in its own field"));
  // The password goes into the request unchanged: a line break in it could forge a header.
  for (std::string_view password : {"pw\r\nicy-name: forged", "pw\n", "pw\x01"}) {
    // The third password holds a control character and no line break, yet gets the same message:
    // the check covers more than CR and LF.
    EXPECT_EQ(test(profile("a"), std::string(password)).error(),
              CoreError(Code::InvalidInput, "the password cannot contain line breaks"));
  }
  // Nothing is tried that a save would refuse.
  ServerProfile long_user = profile("a");
  // One character over the limit; it is removed again below to reach exactly 100.
  long_user.username = std::string(101, 'u');
  EXPECT_EQ(test(long_user, std::nullopt).error(),
            CoreError(Code::InvalidInput, "username: at most 100 characters"));
  std::string long_password;
  // The letter takes two bytes in UTF-8, so 512 of them make 1024 bytes. One more "p" gives 1025
  // and is refused, although that is just 513 characters: the limit counts bytes.
  for (int i = 0; i < 512; ++i) long_password += "\u00e9";
  EXPECT_EQ(test(profile("a"), long_password + "p").error(),
            CoreError(Code::InvalidInput, "password: at most 1024 bytes"));
  // At the limits the attempt is made (nothing listens here).
  long_user.username.pop_back();
  const auto tried = test(long_user, long_password);
  // A server that cannot be reached is a result with ok false and not an error, which shows that
  // both values passed the checks.
  ASSERT_TRUE(tried) << api::to_string(tried.error());
  EXPECT_FALSE(tried->ok);
  EXPECT_TRUE(tried->error_code);
}

TEST_F(TestConnection, AProfileOnAirIsNotConnectedAgain) {
  // The profile returned by the save is used below, so the comparison with the running broadcast
  // starts from what was stored.
  auto saved = flows::save_profile(*core_, profile("a"), "stored-pw");
  ASSERT_TRUE(saved);
  connected_sender("a");

  // Leaving the password out and typing the stored one mean the same login, so both are answered
  // from the running sender.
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
  // The name alone makes it a different profile from the one on air, just as a rename restarts a
  // sender during a sync.
  edited.name = "Edited";
  for (const auto& [p, password] : {std::pair{*saved, std::optional<std::string>("other-pw")},
                                    std::pair{edited, std::optional<std::string>()}}) {
    const auto result = test(p, password);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->error_code);
    EXPECT_NE(result->detail, "connected now (on air)");
  }
}

TEST_F(TestConnection, LogsInWithTheGivenOrTheStoredPasswordAndClosesAtOnce) {
  using testkit::Step;
  // The first connection is refused with a 401, the second is accepted and then held open by the
  // server. The second can therefore end early only if the engine closes it.
  testkit::ScriptedServer server({
      {Step::read_head(),
       Step::write("HTTP/1.0 401 Unauthorized\r\nServer: Icecast 2.4.4\r\n\r\n")},
      {Step::read_head(), Step::write("HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n"),
       Step::hold()},
  });
  auto p = profile("a");
  // Replaces the helper's port, where nothing listens, with that of the scripted server.
  p.port = server.port();
  ASSERT_TRUE(flows::save_profile(*core_, p, "stored-pw"));
  testkit::LogCapture logs;

  // The password given here takes precedence over the stored one, which stays as it was for the
  // next attempt.
  const auto refused = test(p, "wrong-pw");
  ASSERT_TRUE(refused) << api::to_string(refused.error());
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->error_code, "wrong_password");
  EXPECT_EQ(refused->server, "Icecast 2.4.4") << "the banner of the refusal";

  const auto accepted = test(p, std::nullopt);
  ASSERT_TRUE(accepted) << api::to_string(accepted.error());
  // The elapsed time differs from run to run, so it is copied from the result itself; the other
  // fields are compared exactly.
  EXPECT_EQ(*accepted, (api::ConnectionTest{.ok = true,
                                            .error_code = std::nullopt,
                                            .detail = std::nullopt,
                                            .server = "Icecast 2.4.4",
                                            .elapsed_ms = accepted->elapsed_ms}));
  ASSERT_TRUE(server.wait_idle(testkit::kWaitLimit)) << "the accepted login was closed";

  // Builds the expected header with the engine's own encoder. The profile sets no username, so the
  // login is expected under "source".
  const auto login = [](std::string password) {
    icecast::SourceRequest r;
    r.username = "source";
    r.password = std::move(password);
    return "Authorization: Basic " + icecast::basic_token(r);
  };
  EXPECT_NE(server.received(0).find(login("wrong-pw")), std::string::npos);
  EXPECT_NE(server.received(1).find(login("stored-pw")), std::string::npos)
      << "no password given: the stored one";
  // One line for each attempt, the refused as well as the accepted one.
  EXPECT_EQ(logs.count("connection test"), 2u);
  // Both passwords end in "-pw", so one search covers "wrong-pw" and "stored-pw".
  EXPECT_EQ(logs.all_text().find("-pw"), std::string::npos) << "no password is logged";
}

// The same rules as above, seen through the public interface: the order of the calls matters,
// since each refusal depends on what the calls before it set up.
TEST(StandaloneFacade, GoesOnAirToTheProfilesAndStopsLocally) {
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto engine = Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
  ASSERT_TRUE(engine) << api::to_string(engine.error());
  // The awaitable is driven from a runtime of the test's own, as an outside caller would do it.
  auto caller = runtime::testkit::make_runtime("test-caller", 1);
  const auto go_on_air = [&] {
    return runtime::testkit::await_on(caller.handle(), engine->go_on_air());
  };

  ASSERT_TRUE(engine->set_mode(api::Mode::Standalone));
  EXPECT_EQ(go_on_air().error(), CoreError(Code::NoProfiles));
  ASSERT_TRUE(engine->save_profile(profile("a"), "pw"));
  ASSERT_TRUE(engine->save_profile(profile("b", "ogg"), std::nullopt));
  ASSERT_TRUE(go_on_air());
  EXPECT_TRUE(engine->busy());
  ASSERT_EQ(fakes.sinks->senders().size(), 1u) << "the MP3 profile only";
  EXPECT_EQ(fakes.sinks->senders()[0]->spec().request.password, "pw");
  EXPECT_EQ(go_on_air().error(), CoreError(Code::AlreadyOnAir));
  // The mode cannot change under a running broadcast; it has to be stopped first.
  EXPECT_EQ(engine->set_mode(api::Mode::Korvale).error(), CoreError(Code::OnAir));

  engine->local_stop();
  EXPECT_FALSE(engine->busy());
  // The fake factory still lists the sender after the stop, so index 0 is the one that was
  // streaming.
  EXPECT_TRUE(fakes.sinks->senders()[0]->stop_signalled());
  // Read before the shutdown, so it is the local stop that saved the flag as off. An engine
  // started later on this directory would find it off.
  EXPECT_FALSE(state::PersistedState::load(dir.path()).standalone.on_air);
  engine->shutdown();
}

}  // namespace
}  // namespace korvale::engine
