/*
 * Runs persist, retry_persist and shutdown on a core whose data directory is a fresh temporary
 * one, and checks what each save leaves behind: the file, the saved and error fields of the state,
 * the log lines, and the dirty and wake signals. The failures are real ones, either a directory
 * standing where the file belongs or a path text that cannot be encoded. Signals are emptied
 * before a step where a later check must see only what that step did. Retry times are passed in as
 * instants, so no test waits for the clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/engine/kernel/core.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/log_probe.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::Role;
using Code = CoreError::Code;
using namespace std::chrono_literals;

// Only the fixed start of the line; the cause follows after a colon, so counting has to match part
// of a line.
constexpr std::string_view kFailureLine = "persisting state failed (retrying)";
constexpr std::string_view kRecoveredLine = "state saved again";

class Persist : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / state::PersistedState::kFileName; }

  testkit::TempDir dir_;
  testkit::LogCapture logs_;
};

TEST_F(Persist, WritesTheStateAndRecordsWhatItWrote) {
  State state;
  auto& role_state = state.persisted.role_state;
  role_state.role = Role::OnAir;
  role_state.local_stop = true;
  role_state.applied_rev = 7;
  state.persisted.gain_db = -4.5f;
  state.last_error = CoreError(Code::Backend, "HTTP 502");
  auto t = testkit::make_test_core(std::move(state), {.data_dir = dir_.path()});
  // Empties the dirty signal, so that the check at the end sees only what persist did.
  t.signals->take_dirty();

  ASSERT_TRUE(persist(*t.core));
  t.core->with_state([&](const State& s) {
    EXPECT_EQ(state::PersistedState::load(dir_.path()), s.persisted);
    EXPECT_EQ(s.saved_role, Role::OnAir);
    EXPECT_TRUE(s.saved_local_stop);
    EXPECT_EQ(s.saved_applied_rev, 7u);
    // A successful save clears the last error only when a failed save was pending, and then only
    // one with the Storage code.
    EXPECT_EQ(s.last_error, CoreError(Code::Backend, "HTTP 502"))
        << "a save with no failure pending leaves another error alone";
    EXPECT_FALSE(s.persist_failed_at);
  });
  EXPECT_TRUE(logs_.entries().empty()) << "nothing is logged while saves succeed";
  EXPECT_FALSE(t.signals->take_dirty());
  // With a wait of zero, `timer` means that no permit was stored: persist notifies only on
  // recovery.
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::timer);
}

TEST_F(Persist, FailsTwiceThenRecoversWithOneLineEach) {
  std::filesystem::create_directories(file());  // no file can replace a directory
  State state;
  state.persisted.role_state.role = Role::OnAir;
  state.persisted.role_state.applied_rev = 3;
  auto t = testkit::make_test_core(std::move(state), {.data_dir = dir_.path()});
  // The callback needs the state lock, so a line logged while save_state holds that lock is
  // counted as blocked.
  testkit::LogLockProbe outside_state_lock(
      [&] { return t.core->with_state([](const State&) { return std::string(); }); });
  t.signals->take_dirty();

  const auto first = persist(*t.core);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code(), Code::Storage);
  const std::string detail = *first.error().detail();
  EXPECT_TRUE(detail.starts_with("saving the state failed: ")) << detail;
  EXPECT_TRUE(t.signals->take_dirty());
  // The retry checks below are computed from this mark, which makes them exact to the millisecond.
  State::Instant failed_at;
  t.core->with_state([&](State& s) {
    EXPECT_EQ(s.last_error, first.error());
    ASSERT_TRUE(s.persist_failed_at);
    // The persisted role is OnAir, but the saved fields are copied only after a successful write.
    EXPECT_EQ(s.saved_role, Role::Standby) << "nothing was written";
    EXPECT_EQ(s.saved_applied_rev, 0u);
    failed_at = *s.persist_failed_at;
  });
  ASSERT_EQ(logs_.count(kFailureLine), 1u);
  // The error detail and the log line are built from the same failure text, so the rest of the
  // detail must reappear in the log.
  const std::string cause = detail.substr(std::string_view("saving the state failed: ").size());
  EXPECT_TRUE(logs_.contains(log::Level::error, std::string(kFailureLine) + ": " + cause));

  // The publisher's retry: not before the retry time has passed since the latest failure.
  EXPECT_FALSE(retry_persist(*t.core, failed_at + t.core->timing().persist_retry - 1ms));
  t.core->with_state([&](const State& s) { EXPECT_EQ(s.persist_failed_at, failed_at); });
  // The limit is inclusive: 1 ms before mark + persist_retry is refused, exactly mark +
  // persist_retry is tried. This attempt fails as well, because the directory is still in the way.
  EXPECT_TRUE(retry_persist(*t.core, failed_at + t.core->timing().persist_retry));
  t.core->with_state([&](const State& s) {
    ASSERT_TRUE(s.persist_failed_at);
    // The new mark is read from the steady clock, not from the instant passed in, and two close
    // readings may be equal.
    EXPECT_GE(*s.persist_failed_at, failed_at) << "the mark moves to the latest failure";
    EXPECT_EQ(s.last_error->code(), Code::Storage);
  });
  EXPECT_EQ(logs_.count(kFailureLine), 1u) << "only the first failure of a run is logged";
  EXPECT_FALSE(t.wake->sleep_or_wake_blocking(0ms) == runtime::Wakeup::permit);

  // With the empty directory gone, the next write can succeed.
  std::filesystem::remove(file());
  t.signals->take_dirty();
  // The largest instant makes a pending failure due whatever the retry time is.
  EXPECT_TRUE(retry_persist(*t.core, State::Instant::max()));
  EXPECT_EQ(logs_.count(kRecoveredLine), 1u);
  EXPECT_TRUE(logs_.contains(log::Level::info, kRecoveredLine));
  EXPECT_TRUE(t.signals->take_dirty());
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::permit)
      << "the heartbeat reports what it held back";
  t.core->with_state([&](const State& s) {
    EXPECT_FALSE(s.persist_failed_at);
    EXPECT_FALSE(s.last_error) << "the storage error is gone once a save succeeds";
    EXPECT_EQ(s.saved_role, Role::OnAir);
    EXPECT_EQ(s.saved_applied_rev, 3u);
    EXPECT_EQ(state::PersistedState::load(dir_.path()), s.persisted);
  });

  // Without a failure mark nothing is due, not even at the largest instant.
  EXPECT_FALSE(retry_persist(*t.core, State::Instant::max())) << "nothing left to retry";
  ASSERT_TRUE(persist(*t.core));
  EXPECT_EQ(logs_.count(kRecoveredLine), 1u);
  EXPECT_EQ(logs_.count(kFailureLine), 1u);
  EXPECT_EQ(outside_state_lock.blocked(), 0u) << "no line is logged under the state lock";
}

TEST_F(Persist, AStateThatCannotBeWrittenOutLeavesTheFileAlone) {
  testkit::write_file(file(), "{}");
  State state;
  // The byte 0xff occurs in no UTF-8 text, so to_bytes fails and save_state skips the write
  // altogether.
  state.persisted.nowplaying_file = std::string("/music/\xff.txt");  // not UTF-8
  state.last_error = CoreError(Code::Backend, "HTTP 502");
  auto t = testkit::make_test_core(std::move(state), {.data_dir = dir_.path()});

  const auto failed = persist(*t.core);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), Code::Storage);
  EXPECT_EQ(testkit::read_file(file()), "{}");
  EXPECT_EQ(logs_.count(kFailureLine), 1u);
  t.core->with_state([&](const State& s) {
    EXPECT_EQ(s.last_error, failed.error()) << "the storage error replaces the one shown";
    EXPECT_TRUE(s.persist_failed_at);
  });
}

// A blocking job that outlives shutdown (an input outcome, a heartbeat acknowledgement) must not
// overwrite the file of an engine that has taken the directory since.
TEST_F(Persist, NothingIsSavedOnceShutdownHasSaved) {
  State state;
  state.persisted.gain_db = -2.0f;
  auto t = testkit::make_test_core(std::move(state), {.data_dir = dir_.path()});
  // Shutdown's save sets `ended`, after which save_state returns before it reads the state.
  t.core->shutdown();
  EXPECT_EQ(state::PersistedState::load(dir_.path()).gain_db, -2.0f) << "shutdown saves";

  // The extra newline makes the text differ from the first save, so even a rewrite of the same
  // state would be noticed.
  const std::string next_engine = testkit::read_file(file()) + "\n";
  testkit::write_file(file(), next_engine);
  t.core->with_state([](State& s) { s.persisted.gain_db = 5.0f; });
  // A skipped save still counts as success for the caller; only the debug line tells of it.
  EXPECT_TRUE(persist(*t.core));
  EXPECT_EQ(testkit::read_file(file()), next_engine);
  EXPECT_TRUE(logs_.contains(log::Level::debug, "state not saved: the engine has shut down"));
}

TEST_F(Persist, NoRetryWhileStopping) {
  std::filesystem::create_directories(file());
  auto t = testkit::make_test_core({}, {.data_dir = dir_.path()});
  // Leaves a failure mark behind, so that a refused retry below is due to the stopping engine and
  // not to a missing mark.
  ASSERT_FALSE(persist(*t.core));
  t.core->shutdown();
  // Counted after shutdown, so that anything its own save logs is not blamed on the retry.
  const auto failures = logs_.count(kFailureLine);
  EXPECT_FALSE(retry_persist(*t.core, State::Instant::max()));
  EXPECT_EQ(logs_.count(kFailureLine), failures);
}

}  // namespace
}  // namespace korvale::engine
