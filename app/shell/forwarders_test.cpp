#include "app/shell/forwarders.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json/json.hpp"
#include "core/runtime/watch.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/manual_clock.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app {
namespace {

using testkit::eventually;

api::Snapshot with_radio(std::optional<std::string> codename, bool logged_in = true) {
  api::Snapshot s;
  s.logged_in = logged_in;
  if (codename) s.radio = api::RadioRef{*codename, "Radio"};
  return s;
}

struct HookLog {
  std::mutex mutex;
  std::vector<std::optional<std::string>> radios;
  std::atomic<int> tray{0};
  std::atomic<int> usage{0};
};

ShellHooks recording_hooks(const std::shared_ptr<HookLog>& log) {
  return {.set_radio =
              [log](const std::optional<std::string>& r) {
                std::lock_guard lock(log->mutex);
                log->radios.push_back(r);
              },
          .tray_update = [log](const api::Snapshot&) { ++log->tray; },
          .usage_observe = [log](const api::Snapshot&) { ++log->usage; }};
}

TEST(SnapshotForwarder, FollowsTheEngineAndSendsOnlyWhileVisible) {
  auto events = std::make_shared<test::RecordingEmitter>();
  auto hooks = std::make_shared<HookLog>();
  auto shell = test::make_shell(events, {}, recording_hooks(hooks));
  auto [sender, receiver] = runtime::watch(with_radio(std::nullopt));
  spawn_snapshot_forwarder(shell, receiver);
  // The current value at once: hidden, so only the tray and the usage statistics hear of it.
  ASSERT_TRUE(eventually([&] { return hooks->tray == 1 && hooks->usage == 1; }));

  sender.send(with_radio("radio-a"));
  ASSERT_TRUE(eventually([&] { return hooks->tray == 2; }));
  sender.send(with_radio("radio-a", false));
  ASSERT_TRUE(eventually([&] { return hooks->tray == 3; }));
  EXPECT_TRUE(events->events().empty());

  shell->window_visible = true;
  sender.send(with_radio(std::nullopt));
  // The event follows the hooks: wait for it, not for them.
  ASSERT_TRUE(eventually([&] { return events->events("snapshot").size() == 1u; }));
  EXPECT_EQ(hooks->tray, 4);
  EXPECT_EQ(events->events("snapshot")[0].payload, json::to_text(with_radio(std::nullopt)));
  {
    std::lock_guard lock(hooks->mutex);
    // Called on a change of the radio only: no call for the first snapshot without one.
    EXPECT_EQ(hooks->radios, (std::vector<std::optional<std::string>>{"radio-a", std::nullopt}));
  }

  testkit::LogCapture logs;
  sender = runtime::WatchSender<api::Snapshot>(api::Snapshot{});  // the engine's sender is gone
  EXPECT_TRUE(
      eventually([&] { return logs.contains(log::Level::warn, "core snapshot channel closed"); }));
}

// The frame number the test put into a levels event (its gain reduction).
double frame_of(const std::string& payload) {
  constexpr std::string_view kKey = "\"gainReductionDb\":";
  const auto at = payload.find(kKey);
  return at == std::string::npos ? -1 : std::stod(payload.substr(at + kKey.size()));
}

TEST(LevelsForwarder, SendsTheNewestFrameAtMostOncePerInterval) {
  auto clock = std::make_shared<testkit::ManualClock>();
  auto events = std::make_shared<test::RecordingEmitter>(clock);
  auto shell = test::make_shell(events, {}, {}, clock);
  shell->window_visible = true;
  auto [sender, receiver] = api::make_levels_channel();
  spawn_levels_forwarder(shell, receiver);

  // Frames far faster than the interval: only the forwarder's own waits move the clock.
  constexpr int kFrames = 300;
  for (int i = 1; i <= kFrames; ++i) {
    api::Levels frame;
    frame.gain_reduction_db = static_cast<float>(i);
    sender.publish(frame);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  api::Levels last;
  last.gain_reduction_db = kFrames;
  ASSERT_TRUE(eventually([&] {
    auto sent = events->events("levels");
    return !sent.empty() && sent.back().payload == json::to_text(last);
  }));
  const auto sent = events->events("levels");
  ASSERT_GE(sent.size(), 2u);
  EXPECT_LT(sent.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i].at - sent[i - 1].at, kLevelsInterval) << i;
    // Newest first: a frame published while one is read may be sent again, never an older one.
    EXPECT_GE(frame_of(sent[i].payload), frame_of(sent[i - 1].payload)) << i;
  }
}

TEST(LevelsForwarder, HiddenWindowGetsNothing) {
  auto clock = std::make_shared<testkit::ManualClock>();
  auto events = std::make_shared<test::RecordingEmitter>(clock);
  auto shell = test::make_shell(events, {}, {}, clock);
  auto [sender, receiver] = api::make_levels_channel();
  spawn_levels_forwarder(shell, receiver);
  // Only the forwarder's wait moves the clock: once it moved, a frame was read (and not sent).
  const auto start = clock->steady();
  api::Levels frame;
  ASSERT_TRUE(eventually([&] {
    frame.agc_gain_db += 1.0f;
    sender.publish(frame);
    return clock->steady() >= start + kLevelsInterval;
  }));
  EXPECT_TRUE(events->events().empty());

  shell->window_visible = true;
  frame.agc_gain_db = 42.0f;
  ASSERT_TRUE(eventually([&] {
    sender.publish(frame);
    auto sent = events->events("levels");
    return !sent.empty() && sent.back().payload == json::to_text(frame);
  }));
}

TEST(WindowVisibility, BecomingVisibleSendsTheLatestSnapshotOnce) {
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto events = std::make_shared<test::RecordingEmitter>();
  auto shell = test::make_shell(events);
  set_window_visible(*shell, true);  // no engine yet: nothing to send
  set_window_visible(*shell, false);
  EXPECT_TRUE(events->events().empty());

  auto engine = engine::Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
  ASSERT_TRUE(engine);
  ASSERT_TRUE(shell->set_engine(*engine));
  set_window_visible(*shell, true);
  set_window_visible(*shell, true);
  const auto sent = events->events("snapshot");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, json::to_text(*engine->snapshots().borrow()));
  // A page that loads later gets it again; a hidden one does not.
  resend_state(*shell);
  EXPECT_EQ(events->events("snapshot").size(), 2u);
  set_window_visible(*shell, false);
  resend_state(*shell);
  EXPECT_EQ(events->events("snapshot").size(), 2u);
  engine->shutdown();
}

}  // namespace
}  // namespace korvale::app
