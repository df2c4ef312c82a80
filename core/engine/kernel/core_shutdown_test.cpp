/*
 * Checks what shutdown promises: the order in which the parts go down, that a decision under way
 * finishes first, and that a call from a worker does not block it. Each test starts a full engine
 * on a temporary directory with fakes for its neighbours. The fakes write to one event log, whose
 * probe notes the state of the engine beside each event, so one comparison covers both order and
 * state.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using api::CoreError;
using Event = testkit::EventLog::Event;

// Puts a fake sender straight into the core's set, where shutdown's `take_all` finds it, without
// going through a flow. The assertion ends only this helper, not the test that called it.
void add_sink(Core& core, testkit::FakeSinkFactory& factory, std::string key) {
  auto sink = factory.spawn(testkit::sink_spec(std::move(key)), std::make_shared<api::Signals>());
  ASSERT_TRUE(sink);
  core.sinks().with_senders(
      [&](std::vector<SinkPtr>& sinks) { sinks.push_back(std::move(*sink)); });
}

// Records "task abandoned" when the frame that holds it is destroyed.
struct RecordOnDrop {
  std::shared_ptr<testkit::EventLog> events;
  ~RecordOnDrop() { events->record("task abandoned"); }
};

// Waits on the engine runtime for a permit that never comes, until the runtime destroys it.
asio::awaitable<void> park_until_abandoned(std::shared_ptr<testkit::EventLog> events,
                                           std::shared_ptr<Notify> never,
                                           std::shared_ptr<std::atomic<bool>> parked) {
  // Lives in the coroutine frame, so its destructor runs when the runtime destroys the suspended
  // task.
  RecordOnDrop guard{std::move(events)};
  // Set only after the guard exists: a test that sees it knows that abandoning the task will be
  // recorded.
  parked->store(true);
  co_await never->wait();
}

// Throws on a failed start, since gtest's fatal assertions work only in functions that return
// void.
std::shared_ptr<Core> start(const testkit::TempDir& dir, const testkit::EngineFakes& fakes) {
  auto core = Core::start(testkit::engine_options(dir.path()), false, fakes.deps());
  if (!core) throw std::runtime_error(api::to_string(core.error()));
  return *core;
}

// Two senders, a held inhibitor, a parked task and an unsaved change give each step of shutdown
// something to leave a trace with.
TEST(CoreShutdown, StopsEveryPartInOrder) {
  testkit::TempDir dir;
  testkit::LogCapture logs;
  auto fakes = testkit::make_engine_fakes();
  // The publisher does not come round during the test, so only shutdown publishes the change.
  fakes.timing.publisher_period = 1h;
  fakes.timing.inhibitor_release = 1min;  // the release is seen in its place even when slow
  auto core = start(dir, fakes);
  add_sink(*core, *fakes.sinks, "a");
  add_sink(*core, *fakes.sinks, "b");
  core->inhibitor().take();
  core->inhibitor().take();
  // The hold must be in place before shutdown, or there would be no release to record.
  ASSERT_TRUE(fakes.inhibit->wait_acquired(1, 10s));
  fakes.inhibit->on_release([events = fakes.events] { events->record("inhibitor released"); });
  // Put there by hand so that its removal can be seen.
  testkit::write_file(dir / kSnapshotFileName, "{}");
  // Changes the state without saving or marking it, so the new values reach the disk and the
  // snapshot only through shutdown's own save and publish.
  core->with_state([](State& s) {
    s.programme = "Late show";
    s.persisted.gain_db = -3.0f;
  });
  auto never = std::make_shared<Notify>();
  auto parked = std::make_shared<std::atomic<bool>>(false);
  // A task that never finishes by itself shows when the runtime is taken down.
  ASSERT_TRUE(core->handle()->spawn(park_until_abandoned(fakes.events, never, parked)));
  ASSERT_TRUE(runtime::testkit::eventually([&] { return parked->load(); }));

  // Reads each sign from outside: the latest snapshot, the saved file and the lock on the
  // directory. -3.0 is exact in a float, so comparing with == is sound.
  fakes.events->set_probe([&] {
    const bool published = core->snapshots().subscribe().borrow()->title.programme.has_value();
    const bool saved = state::PersistedState::load(dir.path()).gain_db == -3.0f;
    return fmt::format("{}lock {}, snapshot.json {}, change {}, {}",
                       core->stopping() ? "stopping, " : "",
                       instance_running(dir.path()) ? "held" : "free",
                       std::filesystem::exists(dir / kSnapshotFileName) ? "there" : "gone",
                       published ? "published" : "unpublished", saved ? "saved" : "unsaved");
  });
  core->shutdown();

  const std::string running =
      "stopping, lock held, snapshot.json there, change unpublished, unsaved";
  // Both stops come before the first join, so the senders wind down side by side. The abandoned
  // task comes last, after the save, the publish and the file removal, yet with the lock still
  // held, because the workers are joined before the lock file is closed.
  EXPECT_EQ(
      fakes.events->events(),
      (std::vector<Event>{
          {"stop a", running},
          {"stop b", running},
          {"joined a", running},
          {"joined b", running},
          {"inhibitor released", running},
          {"audio shutdown", running},
          {"task abandoned", "stopping, lock held, snapshot.json gone, change published, saved"},
      }));
  EXPECT_FALSE(instance_running(dir.path()));
  EXPECT_TRUE(
      core->sinks().with_senders([](const std::vector<SinkPtr>& sinks) { return sinks.empty(); }));
  EXPECT_EQ(logs.count("core shutting down"), 1u);
  EXPECT_EQ(fakes.inhibit->acquires(), 1u) << "a second take while holding does nothing";
  EXPECT_EQ(fakes.inhibit->open_holds(), 0u) << "shutdown lets the system sleep again";
  EXPECT_FALSE(core->handle()->spawn(park_until_abandoned(fakes.events, never, parked)))
      << "the runtime takes no task any more";
}

// The decision thread sits inside `with_action` while two shutdowns are called, then adds a sender
// just before it lets go of the lock.
TEST(CoreShutdown, WaitsForTheDecisionThatHoldsTheActionLock) {
  testkit::TempDir dir;
  testkit::LogCapture logs;
  auto fakes = testkit::make_engine_fakes();
  auto core = start(dir, fakes);

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread decision([&] {
    const auto ran = core->with_action([&] {
      entered.set_value();
      released.wait();
      add_sink(*core, *fakes.sinks, "late");
    });
    // `with_action` looks at `stopping` only before it runs the body, so a shutdown that begins
    // later does not turn this one into a refusal.
    EXPECT_TRUE(ran);
  });
  entered.get_future().wait();

  std::promise<void> shut;
  auto shut_down = shut.get_future();
  std::thread first([&] {
    core->shutdown();
    shut.set_value();
  });
  // `stopping` is set before shutdown asks for the action lock, so it turns true although the
  // decision still holds that lock.
  ASSERT_TRUE(runtime::testkit::eventually([&] { return core->stopping(); }));
  auto second = std::async(std::launch::async, [&] { core->shutdown(); });
  EXPECT_EQ(second.wait_for(runtime::testkit::kDeadline), std::future_status::ready)
      << "a second shutdown returns at once, also while the first one waits";
  EXPECT_FALSE(fakes.events->wait_for("audio shutdown", 200ms))
      << "nothing stops while the decision runs";

  release.set_value();
  decision.join();
  // A thread that is still joinable when destroyed would terminate the whole test program, so a
  // stuck one is detached before the test fails.
  if (shut_down.wait_for(runtime::testkit::kDeadline) != std::future_status::ready) {
    first.detach();
    FAIL() << "shutdown did not finish";
  }
  first.join();

  // The sender joined the set after `stopping` was set, but before shutdown got the lock and
  // emptied the set.
  const auto late = fakes.sinks->sender("late");
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->stop_signalled()) << "the sender the decision started is stopped";
  EXPECT_TRUE(late->joined());
  EXPECT_EQ(fakes.audio->shutdowns(), 1u);
  EXPECT_EQ(logs.count("core shutting down"), 1u);

  bool ran_after = false;
  const auto after = core->with_action([&] { ran_after = true; });
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), CoreError(CoreError::Code::Other, "the engine has stopped"));
  EXPECT_FALSE(ran_after);
}

// The posted call returns as soon as the work is handed over, so the test has to watch for the end
// from outside.
TEST(CoreShutdown, AskedOnAWorkerItRunsOnAThreadOfItsOwn) {
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  auto core = start(dir, fakes);
  ASSERT_TRUE(core->handle()->post([core] { core->shutdown(); }));
  // Closing the lock file is shutdown's last step, so a free directory means that the audio engine
  // and the workers are already down.
  ASSERT_TRUE(runtime::testkit::eventually([&] { return !instance_running(dir.path()); }));
  EXPECT_TRUE(core->stopping());
  EXPECT_EQ(fakes.audio->shutdowns(), 1u);
  EXPECT_TRUE(core->handle()->stopped());
}

}  // namespace
}  // namespace korvale::engine
