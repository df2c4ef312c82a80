/*
 * Tests what update, relabel and on_toggle hand to the platform, the window and the page.
 * TrayFixture feeds hand-made snapshots through the shell and reads back what the backend
 * recorded. ToggleFixture adds an engine running over fakes, so that on_toggle meets a missing
 * engine, a standby one and one on air. A test has to call make_tray before it reads backend, and
 * start_engine before it uses engine.
 */
#include "app/tray/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/base/command_error.hpp"
#include "core/json/json.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::tray {
namespace {

using testkit::eventually;

// Records what reaches the platform.
struct FakeBackend : Backend {
  // Held while a call is recorded. The tests read the lists without it, so threads that call
  // update have to be joined first.
  std::mutex mutex;
  std::vector<Change> changes;
  std::vector<std::pair<std::string, std::string>> menus;

  void apply(Change change) override {
    std::lock_guard lock(mutex);
    changes.push_back(std::move(change));
  }
  void set_menu_texts(std::string show, std::string quit) override {
    std::lock_guard lock(mutex);
    menus.emplace_back(std::move(show), std::move(quit));
  }
};

// The counters are atomic because a refused go on air shows the window from the task pool while
// the test thread reads them.
struct FakeUi : Ui {
  std::atomic<int> shown{0};
  std::atomic<int> quits{0};
  void show_main_window() override { ++shown; }
  void request_quit() override { ++quits; }
};

// The role stays at the snapshot's default, which the expected "Standby" and "Go on air" texts
// count on.
api::Snapshot standby(bool logged_in = true) {
  api::Snapshot s;
  s.logged_in = logged_in;
  return s;
}

// The role is on air for both values; sending only decides between "On air, connecting" (false)
// and "On air" (true).
api::Snapshot on_air(bool sending) {
  api::Snapshot s = standby();
  s.role = api::Role::OnAir;
  s.sending = sending;
  return s;
}

struct TrayFixture : ::testing::Test {
  std::shared_ptr<test::RecordingEmitter> events = std::make_shared<test::RecordingEmitter>();
  std::shared_ptr<Shell> shell = test::make_shell(events);
  // Not owned: the shell's TrayHandles hold the object. Null until make_tray has run.
  FakeBackend* backend = nullptr;

  void make_tray() {
    auto b = std::make_unique<FakeBackend>();
    // Taken before the move below, which leaves b empty.
    backend = b.get();
    shell->set_tray(std::make_shared<TrayHandles>(std::move(b)));
  }
};

// make_tray is left out, so update and relabel both return at the empty shell.tray().
TEST_F(TrayFixture, WithoutATrayNothingHappens) {
  update(*shell, standby());
  relabel(*shell);
  EXPECT_FALSE(shell->tray_created());
}

TEST_F(TrayFixture, OnlyAChangedLookReachesThePlatformAndThePictureOnlyOnAFlip) {
  make_tray();
  update(*shell, standby());
  api::Snapshot unread = standby();
  unread.gain_db = -3.0f;
  unread.device_name = "studio";
  update(*shell, unread);  // differs only in fields the tray does not read
  update(*shell, on_air(false));
  update(*shell, on_air(true));
  update(*shell, on_air(true));
  update(*shell, standby());

  // Six updates make four changes: the second and the fifth give the same look as the one before
  // them and stop at the cache.
  ASSERT_EQ(backend->changes.size(), 4u);
  const auto& c = backend->changes;
  EXPECT_EQ(c[0].picture, std::optional(false)) << "the first look sets the picture";
  EXPECT_EQ(c[0].tooltip, "Korvale Dudezodazoz \u00b7 Standby");
  EXPECT_EQ(c[0].toggle_text, "Go on air");
  EXPECT_TRUE(c[0].toggle_enabled);
  EXPECT_EQ(c[1].picture, std::optional(true));
  EXPECT_EQ(c[1].tooltip, "Korvale Dudezodazoz \u00b7 On air, connecting");
  EXPECT_EQ(c[1].toggle_text, "Stop");
  EXPECT_EQ(c[2].picture, std::nullopt) << "connecting to sending keeps the picture";
  EXPECT_EQ(c[2].tooltip, "Korvale Dudezodazoz \u00b7 On air");
  EXPECT_EQ(c[2].toggle_text, "Stop");
  EXPECT_TRUE(c[2].toggle_enabled);
  EXPECT_EQ(c[3].picture, std::optional(false));
}

TEST_F(TrayFixture, RelabelSetsTheMenuAndEmptiesTheCache) {
  make_tray();
  update(*shell, standby());
  ShellLabels catalan;
  catalan.show = "Mostra";
  catalan.quit = "Surt";
  catalan.tooltip_standby = "En espera";
  shell->set_labels(catalan);
  relabel(*shell);  // the engine is still starting: the menu only
  ASSERT_EQ(backend->menus.size(), 1u);
  EXPECT_EQ(backend->menus[0], std::make_pair(std::string("Mostra"), std::string("Surt")));
  // Still the one from before: relabel emptied the cache, but its refresh found no engine and so
  // had no snapshot to apply.
  ASSERT_EQ(backend->changes.size(), 1u);

  update(*shell, standby());  // the same snapshot: everything again, the picture included
  ASSERT_EQ(backend->changes.size(), 2u);
  EXPECT_EQ(backend->changes[1].picture, std::optional(false));
  EXPECT_EQ(backend->changes[1].tooltip, "Korvale Dudezodazoz \u00b7 En espera");
}

TEST_F(TrayFixture, RacingUpdatesLeaveThePlatformOnTheCachedLook) {
  make_tray();
  // Holds both threads back until both exist, so that their loops overlap instead of running one
  // after the other.
  std::atomic<bool> go{false};
  auto run = [&](const api::Snapshot& s) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) update(*shell, s);
  };
  // std::thread keeps its own copy of the snapshot, so the reference that run takes outlives this
  // temporary.
  std::thread a(run, standby());
  std::thread b(run, on_air(true));
  go = true;
  a.join();
  b.join();
  util::LockGuard lock(shell->tray()->last_mutex);
  ASSERT_TRUE(shell->tray()->last);
  // The two looks replace each other in any order, but update stores and hands over under one
  // lock, so the last change recorded has to be the cached look. With the hand-over outside the
  // lock, the standby look could be cached last and still reach the backend first.
  EXPECT_EQ(backend->changes.back().tooltip, shell->tray()->last->tooltip);
}

// The toggle against a real engine over fakes.
struct ToggleFixture : TrayFixture {
  testkit::TempDir dir;
  testkit::EngineFakes fakes = testkit::make_engine_fakes();
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  testkit::LogCapture logs;
  std::optional<engine::Dudezodazoz> engine;

  void start_engine() {
    auto started = engine::Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
    ASSERT_TRUE(started);
    engine = *started;
    shell->set_engine(*engine);
  }
  // Needs start_engine first. This is the engine's only profile, so deleting "a" again leaves it
  // with none to go on air with.
  void standalone_with_profile() {
    ASSERT_TRUE(engine->set_mode(api::Mode::Standalone));
    api::ServerProfile p;
    p.id = "a";
    p.name = "Server a";
    p.host = "127.0.0.1";
    p.port = 9;
    p.mount = "/live";
    p.format = "mp3";
    ASSERT_TRUE(engine->save_profile(p, "pw"));
  }
  ~ToggleFixture() override {
    // The shell was given the engine too and, as a member of the base class, is destroyed after
    // dir and fakes. The shutdown runs before any of them goes. Tests without start_engine leave
    // engine empty.
    if (engine) engine->shutdown();
  }
};

TEST_F(ToggleFixture, EngineNotUpOnlyShowsTheWindow) {
  on_toggle(shell, ui);
  // The second way of not being up: first no engine was set at all, now its start has failed. Both
  // calls show the window and return before an event is emitted.
  shell->set_engine(shell_error("storage", "locked"));
  on_toggle(shell, ui);
  EXPECT_EQ(ui->shown, 2);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ToggleFixture, StandbyGoesOnAirOnThePool) {
  start_engine();
  standalone_with_profile();
  on_toggle(shell, ui);
  // on_toggle only spawns the work, so the result has to be waited for. The log line needs no wait
  // of its own: the coroutine writes it before it asks the engine.
  ASSERT_TRUE(eventually([&] { return engine->busy(); }));
  EXPECT_TRUE(logs.contains(log::Level::info, "go on air requested from the tray"));
  EXPECT_EQ(ui->shown, 0);
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ToggleFixture, ARefusedGoOnAirShowsTheWindowAndTheError) {
  start_engine();
  standalone_with_profile();
  // Without a profile the engine refuses with NoProfiles, which takes go_on_air down its failure
  // path.
  ASSERT_TRUE(engine->delete_profile("a"));
  on_toggle(shell, ui);
  // The event is the last step of that path, after the log line and the window, so both can be
  // checked at once when it has come.
  ASSERT_TRUE(eventually([&] { return !events->events("shell-error").empty(); }));
  const auto expected = api::CoreError(api::CoreError::Code::NoProfiles);
  EXPECT_EQ(events->events("shell-error")[0].payload, json::to_text(core_error_json(expected)));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "go on air from the tray failed: " + api::to_string(expected)));
  EXPECT_EQ(ui->shown, 1);
  EXPECT_FALSE(engine->busy());
}

TEST_F(ToggleFixture, OnAirAsksThePageAndLeavesTheEngineAlone) {
  start_engine();
  standalone_with_profile();
  auto caller = runtime::testkit::make_runtime("test-caller", 1);
  // Put on air directly and not through the toggle, so the one event and the one window call
  // counted below come from the on_toggle under test.
  ASSERT_TRUE(runtime::testkit::await_on(caller.handle(), engine->go_on_air()));
  on_toggle(shell, ui);
  EXPECT_EQ(ui->shown, 1);
  ASSERT_EQ(events->events("request-stop").size(), 1u);
  EXPECT_EQ(events->events().size(), 1u);
  EXPECT_TRUE(engine->busy());
  EXPECT_EQ(engine->role(), api::Role::OnAir);
  ASSERT_EQ(fakes.sinks->senders().size(), 1u);
  // The sender is still running: on_toggle only emitted "request-stop" and left the stop to the
  // page.
  EXPECT_FALSE(fakes.sinks->senders()[0]->stop_signalled());
}

}  // namespace
}  // namespace korvale::app::tray
