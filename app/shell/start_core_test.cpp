/*
 * Runs start_core against real engines with fake devices, and against starters and launchers that
 * fail. The start happens on another thread, so tests wait until the engine cell is settled or the
 * thread body has ended before they look at results. Promises hold the start or its shutdown at a
 * chosen point, which makes the quit races repeatable. What counts is the cell's content, the
 * events sent to the window, and whether an engine still holds the data directory.
 */
#include "app/shell/start_core.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "app/base/command_error.hpp"
#include "app/shell/forwarders.hpp"
#include "core/json/json.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app {
namespace {

using engine::Dudezodazoz;
using testkit::eventually;
using namespace std::chrono_literals;

// What the cell answers before its one write. settled() compares against this text, so it must
// match the cell's wording exactly.
constexpr const char* kStarting =
    R"({"code":"core_unavailable","detail":"the audio core is still starting"})";

// The folder and the fakes are declared before the shell, so they are destroyed after it.
struct StartFixture : ::testing::Test {
  testkit::TempDir dir;
  testkit::EngineFakes fakes = testkit::make_engine_fakes();
  std::shared_ptr<test::RecordingEmitter> events = std::make_shared<test::RecordingEmitter>();
  std::shared_ptr<Shell> shell = test::make_shell(events, testkit::engine_options(dir.path()));
  testkit::LogCapture logs;

  CoreStarter real_start() {
    // Captures the fixture itself, so a test must not end while the start thread may still call
    // this.
    return
        [this](engine::CoreOptions options) { return Dudezodazoz::start(options, fakes.deps()); };
  }
  bool settled() const { return shell->core() || to_json(shell->core().error()) != kStarting; }
  // Runs before the members are destroyed, so the engine stops while its folder and fakes exist.
  // After a failed start core() is empty and nothing happens.
  ~StartFixture() override {
    if (auto core = shell->core()) core->shutdown();
  }
};

TEST_F(StartFixture, RunningEngineIsPublishedWithoutAnEvent) {
  EXPECT_EQ(to_json(shell->core().error()), kStarting);
  start_core(shell, real_start());
  ASSERT_TRUE(eventually([&] { return settled(); }));
  ASSERT_TRUE(shell->core());
  EXPECT_FALSE(shell->core_error());
  EXPECT_TRUE(events->events("shell-error").empty());
  EXPECT_TRUE(Dudezodazoz::instance_running(dir.path()));
}

TEST_F(StartFixture, LockedDataDirectoryIsStoredAndSentOnce) {
  // This engine takes the data directory first, which makes the start under test fail. It has its
  // own fakes to keep the two engines apart.
  auto other_fakes = testkit::make_engine_fakes();
  auto other = Dudezodazoz::start(testkit::engine_options(dir.path()), other_fakes.deps());
  ASSERT_TRUE(other);
  start_core(shell, real_start());
  ASSERT_TRUE(eventually([&] { return settled(); }));
  other->shutdown();

  const std::string stored = to_json(shell->core().error());
  EXPECT_TRUE(stored.starts_with(R"({"code":"storage","detail":")")) << stored;
  EXPECT_EQ(to_json(*shell->core_error()), stored);
  ASSERT_EQ(events->events("shell-error").size(), 1u);
  // Encoded twice: `stored` is already JSON text, and to_text turns it into a JSON string, so
  // {"code":"storage"... is sent as "{\"code\":\"storage\"...
  EXPECT_EQ(events->events("shell-error")[0].payload, json::to_text(stored));
  EXPECT_EQ(logs.count("core failed to start: "), 1u);
  // A page that loads after the failure still hears of it.
  resend_state(*shell);
  ASSERT_EQ(events->events("shell-error").size(), 2u);
  EXPECT_EQ(events->events("shell-error")[1].payload, json::to_text(stored));
  // The cell never changes: the same answer for the rest of the run.
  EXPECT_FALSE(shell->set_engine(shell_error("other", "later")));
  EXPECT_EQ(to_json(shell->core().error()), stored);
}

TEST_F(StartFixture, ThrowingStartLeavesThePanicText) {
  start_core(shell, [](engine::CoreOptions) -> Dudezodazoz::Result<Dudezodazoz> {
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(eventually([&] { return settled(); }));
  const std::string panicked =
      R"({"code":"core_unavailable","detail":"the audio core panicked while starting"})";
  // Compared in full, so the exception's own text, "boom", cannot have slipped into what the page
  // is shown.
  EXPECT_EQ(to_json(shell->core().error()), panicked);
  ASSERT_EQ(events->events("shell-error").size(), 1u);
  EXPECT_EQ(events->events("shell-error")[0].payload, json::to_text(panicked));
  EXPECT_TRUE(logs.contains(log::Level::error, "core panicked while starting"));
}

TEST_F(StartFixture, QuitDuringTheStartShutsTheFreshEngineDown) {
  // Holds the starter back until the quit flag is set, so the quit surely falls within the start.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> body_done{false};
  // settled() would be too early here: the cell is filled before the shutdown runs. The wrapper
  // reports when the whole body has returned.
  ThreadLauncher launch = [&](std::string name, std::function<void()> body) {
    return detached_thread_launcher()(std::move(name), [body, &body_done] {
      body();
      body_done = true;
    });
  };
  shell->window_visible = true;
  start_core(
      shell,
      [&, released](engine::CoreOptions options) {
        released.wait();
        return Dudezodazoz::start(options, fakes.deps());
      },
      launch);
  shell->quitting = true;
  release.set_value();
  ASSERT_TRUE(eventually([&] { return body_done.load(); }));
  // The handle stays in the cell after the shutdown; only the hold on the data directory is gone.
  ASSERT_TRUE(shell->core());
  EXPECT_FALSE(Dudezodazoz::instance_running(dir.path()));
  EXPECT_TRUE(events->events().empty());
}

// The exit's shutdown that meets the one the start began after a quit returns only once the
// engine has stopped: the process ends right after it.
TEST_F(StartFixture, ExitShutdownWaitsForTheOneTheStartBegan) {
  std::promise<void> resume;
  auto resumed = resume.get_future().share();
  std::atomic<bool> held{false};
  // The first event is the start's shutdown reaching the audio engine: it waits there. Each
  // event notes whether the engine still holds its data directory.
  fakes.events->set_probe([&, resumed] {
    // exchange returns false for the first event alone, so just that one waits and later events
    // pass.
    if (!held.exchange(true)) resumed.wait();
    // Looked up after the wait, so the note tells how things stand when the event goes on.
    return std::string(Dudezodazoz::instance_running(dir.path()) ? "running" : "stopped");
  });
  shell->quitting = true;
  start_core(shell, real_start());
  // From here the start's thread is inside the shutdown. An exit begun earlier could get there
  // first and would test the opposite order.
  ASSERT_TRUE(eventually([&] { return held.load(); }));

  auto exit = std::async(std::launch::async, [&] {
    const bool shut = shell->shutdown_engine();
    // Recorded after shutdown_engine returns. Had it not waited, this event would carry "running".
    fakes.events->record("exit");
    return shut;
  });
  // Under a fault the exit comes back at once; otherwise it waits until the start's shutdown
  // goes on.
  (void)eventually([&] { return exit.wait_for(0s) == std::future_status::ready; }, 500ms);
  // Must come before exit.get(): the exit waits for the start's shutdown, which waits for this
  // promise, so the other order would hang.
  resume.set_value();
  EXPECT_TRUE(exit.get());
  std::vector<std::string> seen;
  for (const auto& e : fakes.events->events()) seen.push_back(e.what + " (" + e.seen + ")");
  EXPECT_EQ(seen, (std::vector<std::string>{"audio shutdown (running)", "exit (stopped)"}));
}

TEST_F(StartFixture, RefusedThreadIsReportedToTheWindow) {
  // This launcher never runs the body, so the failure is handled on the calling thread and the
  // checks need no waiting.
  start_core(shell, real_start(), [](std::string, std::function<void()>) {
    return std::expected<void, std::error_code>(
        std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again)));
  });
  // Taken from the same error code, because the wording depends on the standard library and
  // system.
  const std::string reason =
      std::make_error_code(std::errc::resource_unavailable_try_again).message();
  const std::string expected =
      shell_error_json("core_unavailable", "could not start the core thread: " + reason);
  EXPECT_EQ(to_json(shell->core().error()), expected);
  ASSERT_EQ(events->events("shell-error").size(), 1u);
  EXPECT_EQ(events->events("shell-error")[0].payload, json::to_text(expected));
  EXPECT_TRUE(logs.contains(log::Level::error, "could not start the core thread: " + reason));
}

}  // namespace
}  // namespace korvale::app
