/*
 * Runs the link's start, the four commands and the status forwarder against a Shell and a
 * dispatcher, with test fakes behind the link and the engine. Fixture joins these parts and counts
 * the link starts and the start threads that have ended, so tests wait for a condition instead of
 * sleeping for a fixed time. A test brings the shell into a state, either before or after setup,
 * and then looks at the answers, the log and the "cloud" events.
 */
#include "app/commands_cloud/commands_cloud.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/base/command_error.hpp"
#include "core/json/json.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/cloud/link_bench.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"

namespace korvale::app::commands_cloud {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

// The one error expected whenever no link is stored, whether setup has not run, the engine is not
// up or the start has failed.
const std::string kStarting =
    shell_error_json("core_unavailable", "the audio core is still starting");

// A launcher whose threads say when their body has returned.
struct Threads {
  // Shared with each thread, because a detached thread may still add to it after this object is
  // gone.
  std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
  std::vector<std::string> names;

  ThreadLauncher launcher() {
    // The launcher itself uses this object and must be called while it lives; the thread it starts
    // captures only the body and the counter.
    return [this](std::string name,
                  std::function<void()> body) -> std::expected<void, std::error_code> {
      names.push_back(name);
      std::thread([body = std::move(body), ended = ended] {
        body();
        // Counted after the body has returned, so a test that sees 1 knows that the start thread
        // will log nothing more.
        ended->fetch_add(1);
      }).detach();
      return {};
    };
  }
};

// A shell with a recording emitter, a link bench and a starter that builds the link on the
// bench's fakes.
struct Fixture {
  Fixture() {
    // A constructor cannot use ASSERT_TRUE, so a failed creation throws and ends the test that
    // way.
    auto made = Shell::create(testkit::engine_options(bench.dir / "engine"), bench.dir / "logs",
                              Shell::Deps{emitter});
    if (!made) throw std::runtime_error(made.error());
    shell = *made;
  }

  SetupDeps deps() {
    SetupDeps d;
    d.launch = threads.launcher();
    // A tenth of the default interval, which keeps the tests that wait for the engine short.
    d.poll = 20ms;
    // Ignores the engine it is given and builds the link on the bench, counting each start. It
    // uses this fixture, so the fixture must outlive the start thread's wait.
    d.start = [this](engine::Dudezodazoz, const engine::CoreOptions&) {
      starts.fetch_add(1);
      return cloud::CloudLink::start_with(bench.device, bench.config(),
                                          cloud::LinkDeps{bench.deps(), runtime::Runtime::create});
    };
    return d;
  }

  // Runs one command through the dispatcher with the cloud bodies.
  commands::Answer call(std::string_view name) {
    // Each call builds its own dispatcher over the same shell, so what carries over between calls
    // is the shell's state and the registered record.
    commands::Dispatcher dispatcher(
        {shell, [s = shell] { return s->core(); },
         [s = shell](asio::awaitable<void> t) { return s->tasks().spawn(std::move(t)); }});
    register_bodies(dispatcher);
    // Shared with the reply, so an answer that arrives after the timeout below still has a promise
    // to fill.
    auto answer = std::make_shared<std::promise<commands::Answer>>();
    auto got = answer->get_future();
    dispatcher.dispatch(name, json::Value::empty_object(),
                        commands::Reply([answer](commands::Answer o) { answer->set_value(o); }));
    if (got.wait_for(testkit::kWaitLimit) != std::future_status::ready) {
      throw std::runtime_error("no answer");
    }
    return got.get();
  }

  // Declared first and so destroyed last: the shell and the emitter go before the bench whose
  // directory they use.
  testkit::LinkBench bench;
  std::shared_ptr<test::RecordingEmitter> emitter = std::make_shared<test::RecordingEmitter>();
  std::shared_ptr<Shell> shell;
  Threads threads;
  std::atomic<int> starts{0};
  testkit::EngineFakes fakes = testkit::make_engine_fakes();
};

// Covers the two ways in which the wait ends without a link. Neither may call the starter or write
// to the log, and the commands keep the "starting" error afterwards.
TEST(CloudStart, QuittingOrAFailedEngineEndsItSilently) {
  for (bool quit : {true, false}) {
    Fixture f;
    testkit::LogCapture logs;
    // The state is set before setup, so the thread sees it on its first pass and returns without a
    // sleep.
    if (quit) {
      f.shell->quitting.store(true);
    } else {
      f.shell->set_engine(shell_error("storage", "locked"));
    }
    const auto record = setup(f.shell, f.deps());
    // Waiting for the thread's end is what gives the zero starts and the empty log below their
    // meaning; checked earlier, they would hold trivially.
    ASSERT_TRUE(eventually([&] { return f.threads.ended->load() == 1; }));
    EXPECT_EQ(f.threads.names, std::vector<std::string>{"cloud-start"});
    EXPECT_EQ(f.starts.load(), 0);
    EXPECT_TRUE(logs.entries().empty());
    EXPECT_EQ(to_json(record->link().error()), kStarting);
    EXPECT_EQ(f.call("cloud_status").error(), kStarting) << "for good";
  }
}

TEST(CloudStart, AThreadThatCannotStartLeavesTheLinkAbsent) {
  Fixture f;
  testkit::LogCapture logs;
  auto deps = f.deps();
  // Reports an error and never runs the body, so the record is registered but nothing will ever
  // fill it.
  deps.launch = [](std::string, std::function<void()>) -> std::expected<void, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  setup(f.shell, deps);
  EXPECT_TRUE(logs.contains(log::Level::error, "could not start the cloud link thread: "));
  EXPECT_EQ(f.call("cloud_link_start").error(), kStarting);
}

TEST(CloudStart, AFailedLinkStartIsLogged) {
  Fixture f;
  testkit::LogCapture logs;
  auto deps = f.deps();
  // The text returned here must appear in the log after the "cloud link not started: " prefix.
  deps.start = [](engine::Dudezodazoz,
                  const engine::CoreOptions&) -> std::expected<cloud::CloudLink, std::string> {
    return std::unexpected(std::string("cloud link thread: no threads left"));
  };
  auto engine =
      engine::Dudezodazoz::start(testkit::engine_options(f.bench.dir / "e"), f.fakes.deps());
  ASSERT_TRUE(engine);
  // The engine is set before setup, so the thread goes straight to the failing starter.
  f.shell->set_engine(*engine);
  setup(f.shell, deps);
  ASSERT_TRUE(eventually([&] { return f.threads.ended->load() == 1; }));
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "cloud link not started: cloud link thread: no threads left"));
  EXPECT_EQ(f.call("cloud_status").error(), kStarting);
  engine->shutdown();
}

// Before the engine is up every command answers that it is starting; once the link runs its
// first status reaches the page unasked, and each command answers as the link does.
TEST(CloudCommands, AnswerThroughTheLinkOnceItRuns) {
  Fixture f;
  // The same error comes from two different places: here no record exists for the shell, while
  // after setup there is a record with no link in it.
  for (auto name : {"cloud_status", "cloud_link_start", "cloud_link_cancel", "cloud_unlink"}) {
    EXPECT_EQ(f.call(name).error(), kStarting) << name << " before setup";
  }
  setup(f.shell, f.deps());
  for (auto name : {"cloud_status", "cloud_link_start", "cloud_link_cancel", "cloud_unlink"}) {
    EXPECT_EQ(f.call(name).error(), kStarting) << name << " before the engine";
  }
  auto engine =
      engine::Dudezodazoz::start(testkit::engine_options(f.bench.dir / "e"), f.fakes.deps());
  ASSERT_TRUE(engine);
  // Lets the waiting thread go on at its next poll, up to 20 ms later.
  f.shell->set_engine(*engine);
  // The thread stores the link before it starts the forwarder, so once the first event is here the
  // calls below can no longer get the "starting" error.
  ASSERT_TRUE(eventually([&] { return !f.emitter->events("cloud").empty(); }));
  EXPECT_EQ(f.emitter->events("cloud")[0].payload,
            R"({"state":"unlinked","userCode":null,"verificationUrl":null,)"
            R"("verificationUrlComplete":null,"expiresAt":null,"email":null,"lastOk":null,)"
            R"("lastError":null,"mode":"standalone"})");
  EXPECT_EQ(f.starts.load(), 1);

  testkit::LogCapture logs;
  EXPECT_EQ(f.call("cloud_status").value(), f.emitter->events("cloud")[0].payload);
  const auto started = f.call("cloud_link_start");
  ASSERT_TRUE(started) << started.error();
  EXPECT_NE(started->find(R"("state":"linking")"), std::string::npos);
  EXPECT_TRUE(logs.contains(log::Level::info, "cloud link requested from the window"));
  // The command's answer and the event travel separately, so the event may come later. The last
  // event must equal the answer byte for byte.
  ASSERT_TRUE(eventually([&] {
    const auto events = f.emitter->events("cloud");
    return events.back().payload == *started;
  })) << "the forwarder sends the new status";

  // Drops the line from the start request, so an entry of this target found below could only come
  // from the cancel.
  logs.clear();
  const auto cancelled = f.call("cloud_link_cancel");
  ASSERT_TRUE(cancelled);
  EXPECT_NE(cancelled->find(R"("state":"unlinked")"), std::string::npos);
  for (const auto& e : logs.entries()) {
    EXPECT_NE(e.target, "app::cloud") << "cancel logs nothing: " << e.message;
  }

  // A link can be started only in standalone mode. This error has no detail, so its JSON holds the
  // code alone, and the log shows the same code.
  f.bench.device->set_mode(api::Mode::Korvale);
  const auto refused = f.call("cloud_link_start");
  EXPECT_EQ(refused.error(), R"({"code":"not_standalone"})");
  EXPECT_TRUE(logs.contains(log::Level::warn, "cloud link start failed: not_standalone"));

  const auto unlinked = f.call("cloud_unlink");
  ASSERT_TRUE(unlinked);
  EXPECT_TRUE(logs.contains(log::Level::info, "cloud unlink requested from the window"));

  // After the runner ended: the status stays, the requests are stopped.
  find(*f.shell)->link()->shutdown();
  // The runner may need a moment to end, so the cancel is repeated until it answers "stopped";
  // after that the other two requests must answer the same at once.
  ASSERT_TRUE(
      eventually([&] { return f.call("cloud_link_cancel").error() == R"({"code":"stopped"})"; }));
  EXPECT_EQ(f.call("cloud_unlink").error(), R"({"code":"stopped"})");
  EXPECT_EQ(f.call("cloud_link_start").error(), R"({"code":"stopped"})");
  EXPECT_TRUE(logs.contains(log::Level::warn, "cloud link start failed: stopped"));
  // The status is read from the handle and does not need the runner.
  EXPECT_TRUE(f.call("cloud_status").has_value());
  engine->shutdown();
}

// An emitter that holds its first event until the test lets it go.
class HeldEmitter : public Emitter {
 public:
  // The payload is stored before the wait, so a test can see that the first event has arrived
  // while its sender is still held. The wait gives up the mutex, which lets payloads and release
  // run meanwhile.
  void emit(std::string_view name, std::string payload) override {
    std::unique_lock lock(mutex_);
    payloads_.push_back(std::move(payload));
    (void)name;
    changed_.notify_all();
    // The first call waits until release or until a second payload comes in. A second call finds
    // two payloads and passes straight through.
    changed_.wait(lock, [&] { return released_ || payloads_.size() > 1; });
  }
  // The flag stays set, so later events are not held either.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
  bool released_ = false;
};

// While the first event is held, two changes are sent. The status channel keeps only the latest
// value, so "linking" is overwritten and the second event is "linked".
TEST(StatusForwarder, SendsTheNewestOfChangesThatCameMeanwhile) {
  testkit::TempDir dir;
  auto emitter = std::make_shared<HeldEmitter>();
  auto shell =
      Shell::create(testkit::engine_options(dir.path()), dir / "logs", Shell::Deps{emitter});
  ASSERT_TRUE(shell);
  // Held in an optional so that the test can destroy the sender at a moment it chooses.
  std::optional<runtime::WatchSender<cloud::CloudStatus>> tx(std::in_place, cloud::CloudStatus{});
  spawn_status_forwarder(*shell, tx->subscribe());
  // The forwarder must be inside the held emission before the changes are sent. Sent earlier, they
  // could already be part of the first event, and no second one would follow.
  ASSERT_TRUE(eventually([&] { return emitter->payloads().size() == 1; })) << "the first at once";
  for (auto state : {cloud::LinkState::linking, cloud::LinkState::linked}) {
    cloud::CloudStatus s;
    s.state = state;
    tx->send(s);
  }
  emitter->release();
  ASSERT_TRUE(eventually([&] { return emitter->payloads().size() == 2; }));
  EXPECT_NE(emitter->payloads()[1].find(R"("state":"linked")"), std::string::npos)
      << "only the newest of the two";
  // Destroying the sender closes the channel, which ends the forwarder task.
  tx.reset();
}

// Shows both forms: an error with a text has a "detail" key, and one without leaves the key out
// instead of writing null.
TEST(CloudErrorJson, IsTheCompactForm) {
  EXPECT_EQ(cloud_error_json(cloud::CloudError(cloud::CloudError::Code::Storage, "disk full")),
            R"({"code":"storage","detail":"disk full"})");
  EXPECT_EQ(cloud_error_json(cloud::CloudError(cloud::CloudError::Code::UnlinkOffline)),
            R"({"code":"unlink_offline"})");
}

}  // namespace
}  // namespace korvale::app::commands_cloud
