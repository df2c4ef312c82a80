/*
 * Puts replies through drive_in, decide and reconcile_in on a test core and checks which are
 * decided, dropped or refused, and what each leaves in the state, the log and the saved file. The
 * tests start from one state, whose login generation and action counter the cases match or miss by
 * one. A recording decider shows the facts passed in, or that no decision ran; elsewhere the real
 * reconcile decides.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/log_capture.hpp"
#include "testing/log_probe.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::Role;
using role::Action;

constexpr std::string_view kDropped = "reply of a previous login dropped";
// Both counters are above zero, so kLogin - 1 and kSeq - 1 are older values and do not wrap
// around.
constexpr std::uint64_t kLogin = 4;
constexpr std::uint64_t kSeq = 9;

// Logged in and able to stream, on air with the local stop pressed: what reconcile ends.
State on_air_stopped() {
  State s;
  s.token = "device-token";
  s.source_password = "source-secret";
  s.persisted.device_id = "device-1";
  s.persisted.config = backend::DeviceConfig{};
  s.login_generation = kLogin;
  s.persisted.role_state.role = Role::OnAir;
  s.persisted.role_state.local_stop = true;
  s.persisted.role_state.local_action_seq = kSeq;
  // The saved copies equal the persisted role state, so facts leaves role_unsaved false, as the
  // comparison in the first test expects.
  s.saved_role = Role::OnAir;
  s.saved_local_stop = true;
  return s;
}

class Decide : public ::testing::Test {
 protected:
  testkit::TestCore make() {
    auto t = testkit::make_test_core(on_air_stopped(), {.data_dir = dir_.path()});
    // One sender in the list is what makes sinks_running true in the facts.
    t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
      sinks.push_back(*t.sinks->spawn(testkit::sink_spec("1/main"), t.signals));
    });
    // Clears the mark left by the setup, so that a later one comes from the call under test.
    t.signals->take_dirty();
    return t;
  }
  bool saved() const { return std::filesystem::exists(dir_ / state::PersistedState::kFileName); }

  testkit::TempDir dir_;
  testkit::LogCapture logs_;
};

// Records what it was given and asks for a gain change and a save, with a line of its own.
struct Recorder {
  std::vector<role::Facts> seen;
  Decider decider() {
    // The decider captures this recorder, which must therefore outlive it. It leaves the role
    // state alone, so that state must compare equal after every case.
    return [this](role::RoleState&, const role::Facts& facts) {
      seen.push_back(facts);
      role::Decision d{{role::Persist{}, role::SetGain{5.0f}}, {}};
      d.logs.push_back({log::Level::info, "role", "decided", {}});
      return d;
    };
  }
};

TEST_F(Decide, DriveInDropsStaleRepliesAndRunsCurrentOnes) {
  struct Case {
    std::string_view name;
    std::optional<std::uint64_t> login;
    std::optional<std::uint64_t> stamp;
    Driven outcome;
  };
  // The login is compared before the stamp, so a reply that is stale in both counts as
  // previous_login. Stamps are compared for equality: 10 against the current 9 is superseded just
  // like 8.
  const Case cases[] = {
      {"current login", kLogin, std::nullopt, Driven::decided},
      {"no login given", std::nullopt, std::nullopt, Driven::decided},
      {"current login and stamp", kLogin, kSeq, Driven::decided},
      {"a previous login", kLogin - 1, std::nullopt, Driven::previous_login},
      {"a previous login with a stale stamp as well", kLogin - 1, kSeq - 1, Driven::previous_login},
      {"overtaken by a local action", kLogin, kSeq - 1, Driven::superseded},
      {"overtaken, any login", std::nullopt, kSeq + 1, Driven::superseded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, and a file saved by an earlier case would make saved() true
    // here.
    std::filesystem::remove(dir_ / state::PersistedState::kFileName);
    logs_.clear();
    auto t = make();
    // The callback needs the state lock, so the zero expected at the end of the case covers
    // judge's rule of logging only after releasing it.
    testkit::LogLockProbe outside_state_lock(
        [&] { return t.core->with_state([](const State&) { return std::string(); }); });
    Recorder recorder;

    EXPECT_EQ(drive_in(*t.core, c.login, c.stamp, recorder.decider()), c.outcome);

    const bool decided = c.outcome == Driven::decided;
    EXPECT_EQ(logs_.count(kDropped), c.outcome == Driven::previous_login ? 1u : 0u);
    EXPECT_EQ(logs_.contains("decided"), decided);
    EXPECT_EQ(saved(), decided) << "the actions run only for a decision";
    EXPECT_EQ(t.signals->take_dirty(), decided);
    t.core->with_state([&](const State& s) {
      EXPECT_EQ(s.persisted.gain_db, decided ? 5.0f : 0.0f);
      EXPECT_EQ(s.persisted.role_state, on_air_stopped().persisted.role_state);
    });
    if (decided) {
      ASSERT_EQ(recorder.seen.size(), 1u);
      EXPECT_EQ(recorder.seen[0], (role::Facts{.sinks_running = true, .can_stream = true}))
          << "the facts of the moment of the decision";
    } else {
      EXPECT_TRUE(recorder.seen.empty());
    }
    EXPECT_EQ(outside_state_lock.blocked(), 0u);
  }
}

TEST_F(Decide, DecideOnlyDecidesAndReconcileInAlsoExecutes) {
  auto t = make();
  EXPECT_FALSE(decide(*t.core, kLogin - 1, &reconcile_decision));
  EXPECT_EQ(logs_.count(kDropped), 1u);
  EXPECT_EQ(t.core->role(), Role::OnAir);

  // The role changes inside decide, under the state lock, while the save and the stop are only
  // returned. Memory therefore says Standby before any file exists.
  const auto actions = decide(*t.core, kLogin, &reconcile_decision);
  ASSERT_TRUE(actions);
  EXPECT_EQ(*actions, (std::vector<Action>{role::Persist{}, role::StopSinks{}}));
  EXPECT_EQ(t.core->role(), Role::Standby);
  EXPECT_FALSE(saved()) << "the caller executes";

  // A fresh core is needed because the first one has already gone to Standby.
  auto u = make();
  EXPECT_EQ(reconcile_in(*u.core, kLogin - 1), Driven::previous_login);
  EXPECT_EQ(u.core->role(), Role::OnAir);
  EXPECT_FALSE(saved());
  EXPECT_EQ(reconcile_in(*u.core, kLogin), Driven::decided);
  ASSERT_TRUE(saved());
  const auto file = state::PersistedState::load(dir_.path());
  EXPECT_EQ(file.role_state.role, Role::Standby);
  EXPECT_TRUE(file.role_state.local_stop);
  // saved_role has to follow the save, or facts would go on reporting role_unsaved.
  u.core->with_state([](const State& s) { EXPECT_EQ(s.saved_role, Role::Standby); });
}

TEST_F(Decide, NothingRunsOnceStopping) {
  auto t = make();
  // After shutdown with_action returns no value, which drive_in turns into stopped without calling
  // the decider.
  t.core->shutdown();
  Recorder recorder;
  EXPECT_EQ(drive_in(*t.core, kLogin, std::nullopt, recorder.decider()), Driven::stopped);
  EXPECT_EQ(reconcile_in(*t.core, kLogin), Driven::stopped);
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_EQ(t.core->role(), Role::OnAir);
}

}  // namespace
}  // namespace korvale::engine
