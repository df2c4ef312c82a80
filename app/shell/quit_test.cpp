#include "app/shell/quit.hpp"

#include <gtest/gtest.h>

#include "app/shell/test_support.hpp"
#include "testing/log_capture.hpp"

namespace korvale::app {
namespace {

struct FakeUi : QuitUi {
  int shown = 0;
  std::vector<ShellLabels> asked;
  std::function<void(bool)> answer;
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
  EXPECT_TRUE(ui->exits.empty());
  EXPECT_FALSE(shell->quitting);

  ui->answer(false);
  EXPECT_TRUE(ui->exits.empty());
  EXPECT_FALSE(shell->quitting);
  EXPECT_TRUE(lines().empty());

  request_quit_in(shell, ui, api::Role::OnAir);
  ui->answer(true);
  EXPECT_EQ(ui->exits, (std::vector<int>{0}));
  EXPECT_TRUE(shell->quitting);
  EXPECT_EQ(lines(), (std::vector<std::string>{"quit confirmed while on air", "quit requested"}));
}

TEST(CloseAndExitRules, Table) {
  struct Case {
    bool quitting, tray_usable;
    CloseAction close;
    bool exit_without_code;
  };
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

TEST(TrayUsable, NeedsATrayAndAHost) {
  auto shell = test::make_shell(std::make_shared<test::RecordingEmitter>());
  EXPECT_TRUE(shell->tray_host_usable);
  EXPECT_FALSE(shell->tray_usable());
}

}  // namespace
}  // namespace korvale::app
