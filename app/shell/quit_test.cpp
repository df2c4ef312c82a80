/*
 * Checks when a quit asks the user first, and what closing the window or ending the main loop may
 * do. A fake window layer records each call and keeps the answer callback, so a test plays the
 * user by calling it later. Some tests hand the role straight to request_quit_in; others go
 * through request_quit, which has to find the role from the shell's engine cell. The outcome is
 * read from the recorded exit codes, the shell's quitting flag and the captured log.
 */
#include "app/shell/quit.hpp"

#include <gtest/gtest.h>

#include "core/backend/handover.hpp"
#include "core/state/state_file.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app {
namespace {

// Like a real dialog, confirm returns before there is an answer. The test must call `answer`
// itself, and a second confirm replaces the first callback while `asked` keeps both sets of
// labels.
struct FakeUi : QuitUi {
  int shown = 0;
  std::vector<ShellLabels> asked;
  std::function<void(bool)> answer;
  // exit only notes its code, so the test runs on after a quit and can count the requests.
  std::vector<int> exits;
  void show_main_window() override { ++shown; }
  void confirm(const ShellLabels& labels, std::function<void(bool)> a) override {
    asked.push_back(labels);
    answer = std::move(a);
  }
  void exit(int code) override { exits.push_back(code); }
};

struct QuitFixture : ::testing::Test {
  std::shared_ptr<Shell> shell = test::make_shell(std::make_shared<test::RecordingEmitter>());
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  testkit::LogCapture logs;

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : logs.entries()) out.push_back(e.message);
    return out;
  }
};

TEST_F(QuitFixture, WithoutEngineOrOnStandbyQuitsAtOnce) {
  // Both rounds use one shell, so the second quit runs with `quitting` already set and must still
  // ask for the exit: hence two codes and two log lines.
  for (auto role : {std::optional<api::Role>(), std::optional(api::Role::Standby)}) {
    request_quit_in(shell, ui, role);
  }
  EXPECT_TRUE(ui->asked.empty());
  EXPECT_EQ(ui->shown, 0);
  EXPECT_EQ(ui->exits, (std::vector<int>{0, 0}));
  EXPECT_TRUE(shell->quitting);
  EXPECT_EQ(lines(), (std::vector<std::string>{"quit requested", "quit requested"}));
}

TEST_F(QuitFixture, EngineStillStartingQuitsThroughTheCell) {
  // No engine was put into this shell, so the cell still holds its starting error. That must count
  // as no role, not as a reason to ask or to wait.
  request_quit(shell, ui);
  EXPECT_EQ(ui->exits, (std::vector<int>{0}));
  EXPECT_TRUE(ui->asked.empty());
}

TEST_F(QuitFixture, OnAirAsksWithThePagesLabels) {
  ShellLabels catalan;
  catalan.quit_confirm_title = "Voleu sortir?";
  shell->set_labels(catalan);
  request_quit_in(shell, ui, api::Role::OnAir);
  EXPECT_EQ(ui->shown, 1);
  ASSERT_EQ(ui->asked.size(), 1u);
  EXPECT_EQ(ui->asked[0].quit_confirm_title, "Voleu sortir?");
  // Asking alone must not set `quitting`: the close and exit protections would be lifted while the
  // user is still deciding.
  EXPECT_TRUE(ui->exits.empty());
  EXPECT_FALSE(shell->quitting);

  // A refusal leaves flag, exit list and log untouched, so the next request starts from the same
  // state and asks again.
  ui->answer(false);
  EXPECT_TRUE(ui->exits.empty());
  EXPECT_FALSE(shell->quitting);
  EXPECT_TRUE(lines().empty());

  request_quit_in(shell, ui, api::Role::OnAir);
  // `answer` is now the callback of the second question. The log must show the confirmation before
  // the quit itself.
  ui->answer(true);
  EXPECT_EQ(ui->exits, (std::vector<int>{0}));
  EXPECT_TRUE(shell->quitting);
  EXPECT_EQ(lines(), (std::vector<std::string>{"quit confirmed while on air", "quit requested"}));
}

// What the engine says decides: on air (standalone, resumed from its saved state) the quit asks;
// on standby while taking part in a hand-over the engine is busy, yet nothing goes on air from
// here that a quit would cut, so it quits at once.
TEST_F(QuitFixture, TheQuestionFollowsTheEnginesRoleNotItsBusyFlag) {
  state::PersistedState on_air;
  on_air.mode = api::Mode::Standalone;
  on_air.standalone.on_air = true;
  on_air.profiles = {{.id = "p1", .name = "Home", .host = "127.0.0.1", .mount = "/live"}};
  state::PersistedState taking_over;
  taking_over.mode = api::Mode::Korvale;
  taking_over.role_state.transition = backend::Transition{.id = "h-1",
                                                          .state = api::TransitionState::Requested,
                                                          .your_part = api::TransitionPart::Take};
  struct Case {
    std::string name;
    state::PersistedState saved;
    api::Role role;
    bool asks;
  };
  // Both engines are busy and differ in role, so a quit that went by busy() would ask in both rows
  // and fail the second.
  const Case cases[] = {{"on air", on_air, api::Role::OnAir, true},
                        {"taking over", taking_over, api::Role::Standby, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    // The state has to be on disk before the engine starts, because the start reads its role from
    // this folder.
    ASSERT_TRUE(state::PersistedState::write(dir.path(), *c.saved.to_bytes()));
    auto fakes = testkit::make_engine_fakes();
    auto engine = engine::Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
    ASSERT_TRUE(engine);
    // These two checks guard the setup: with another role or an idle engine the row would prove
    // nothing.
    ASSERT_EQ(engine->role(), c.role);
    ASSERT_TRUE(engine->busy());
    // A new shell for each row, since an engine cell takes one value and would refuse the second
    // engine.
    auto s = test::make_shell(std::make_shared<test::RecordingEmitter>());
    auto u = std::make_shared<FakeUi>();
    s->set_engine(*engine);
    request_quit(s, u);
    EXPECT_EQ(u->asked.size(), c.asks ? 1u : 0u);
    EXPECT_EQ(u->exits, c.asks ? std::vector<int>{} : std::vector<int>{0});
    // Stopped here, while the folder and the fakes the engine uses are still in scope.
    engine->shutdown();
  }
}

TEST(CloseAndExitRules, Table) {
  struct Case {
    bool quitting, tray_usable;
    CloseAction close;
    bool exit_without_code;
  };
  // All four combinations. The tray chooses between hide and minimise only before a quit; once
  // quitting, both rows close.
  const Case cases[] = {
      {false, true, CloseAction::hide, false},
      {false, false, CloseAction::minimise, false},
      {true, true, CloseAction::close, true},
      {true, false, CloseAction::close, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_action(c.quitting, c.tray_usable), c.close) << c.quitting << c.tray_usable;
    EXPECT_EQ(exit_allowed(false, c.quitting), c.exit_without_code);
    EXPECT_TRUE(exit_allowed(true, c.quitting));
  }
}

// The host flag starts out true, yet without a tray set the result is false: both conditions must
// hold.
TEST(TrayUsable, NeedsATrayAndAHost) {
  auto shell = test::make_shell(std::make_shared<test::RecordingEmitter>());
  EXPECT_TRUE(shell->tray_host_usable);
  EXPECT_FALSE(shell->tray_usable());
}

}  // namespace
}  // namespace korvale::app
