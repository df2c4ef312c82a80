#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "core/engine/dudezodazoz.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/json/json.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"
#include "testing/threads.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

// An audio engine that counts the publisher's turns that saw a change: each one rebuilds the
// snapshot, which reads the input status.
class TurnCounter final : public AudioPort {
 public:
  void send(audio::EngineCmd) override {}
  api::InputStatus input_status() const override {
    takes_.fetch_add(1);
    return {};
  }
  api::Levels summary_levels() const override { return {}; }
  std::vector<audio::SwitchOutcome> take_switch_outcomes() override { return {}; }
  void shutdown() override {}

  std::size_t takes() const { return takes_.load(); }
  std::optional<api::LevelsSender> levels;  // kept open, as the audio engine does

 private:
  mutable std::atomic<std::size_t> takes_{0};
};

class Publisher : public testing::Test {
 protected:
  void TearDown() override {
    if (core_) core_->shutdown();
  }

  std::shared_ptr<Core> start(std::chrono::milliseconds file_period, bool passive = false,
                              const std::function<void(Timing&)>& adjust = {}) {
    auto fakes = testkit::make_engine_fakes();
    fakes.timing.publisher_period = 1ms;
    fakes.timing.snapshot_file_period = file_period;
    if (adjust) adjust(fakes.timing);
    auto deps = fakes.deps();
    deps.start_audio =
        [port =
             turns_](AudioStart start) -> std::expected<std::shared_ptr<AudioPort>, std::string> {
      port->levels.emplace(std::move(start.levels));
      return port;
    };
    auto core = Core::start(testkit::engine_options(dir_.path()), passive, std::move(deps));
    if (!core) throw std::runtime_error(api::to_string(core.error()));
    core_ = *core;
    receiver_.emplace(core_->snapshots().subscribe());
    return core_;
  }

  std::string published_text() const {
    return json::to_text(*core_->snapshots().subscribe().borrow());
  }
  std::optional<std::string> file_text() const {
    if (!std::filesystem::exists(file())) return std::nullopt;
    return testkit::read_file(file());
  }
  std::filesystem::path file() const { return dir_ / kSnapshotFileName; }

  // A visible change, waited for until it is published (so a turn of the publisher ran).
  void change_gain(float gain_db) {
    core_->with_state([&](State& s) { s.persisted.gain_db = gain_db; });
    core_->mark_dirty();
    ASSERT_TRUE(eventually([&] { return receiver_->borrow_and_update()->gain_db == gain_db; }));
  }

  // At least `n` more turns of the publisher, each one after the previous one's file check.
  void wait_turns(int n) {
    for (int i = 0; i < n; ++i) {
      const auto before = turns_->takes();
      core_->mark_dirty();
      ASSERT_TRUE(eventually([&] { return turns_->takes() > before; }));
    }
  }

  testkit::TempDir dir_;
  std::shared_ptr<TurnCounter> turns_ = std::make_shared<TurnCounter>();
  std::shared_ptr<Core> core_;
  std::optional<SnapshotReceiver> receiver_;
};

TEST_F(Publisher, SnapshotFileHoldsThePublishedSnapshotForOtherProcesses) {
  start(10ms);
  ASSERT_TRUE(eventually([&] { return file_text() == published_text(); }))
      << "written on the first turn";
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(Dudezodazoz::running_snapshot(dir_.path()), *core_->snapshots().subscribe().borrow());

  change_gain(-6.0f);
  EXPECT_TRUE(eventually([&] { return file_text() == published_text(); }));
  EXPECT_EQ(Dudezodazoz::running_snapshot(dir_.path())->gain_db, -6.0f);
}

struct CadenceCase {
  std::string_view name;
  std::chrono::milliseconds file_period;
  bool change;
  bool rewritten;
};

const CadenceCase kCadence[] = {
    {"unchanged: not written again", 10ms, false, false},
    {"changed: written again within the period", 10ms, true, true},
    {"changed: not written before the period is over", 1h, true, false},
};

TEST_F(Publisher, SnapshotFileIsWrittenOnlyOnChangeAndAtMostOncePerPeriod) {
  for (const auto& c : kCadence) {
    SCOPED_TRACE(c.name);
    start(c.file_period);
    ASSERT_TRUE(eventually([&] { return file_text() == published_text(); }));
    // A text of its own makes every later write show, also one of an unchanged snapshot.
    const std::string marker = R"({"marker":true})";
    testkit::write_file(file(), marker);
    if (c.change) change_gain(-6.0f);
    if (c.rewritten) {
      EXPECT_TRUE(eventually([&] { return file_text() == published_text(); }));
    } else {
      // 40 turns of at least 1 ms each: the file was looked at several times meanwhile when
      // the period is short.
      wait_turns(40);
      EXPECT_EQ(file_text(), marker);
    }
    core_->shutdown();
    EXPECT_FALSE(std::filesystem::exists(file())) << "removed at shutdown";
    core_.reset();
  }
}

// While nothing changes the engine's threads sleep: the publisher (and the title task, with no
// file to watch) wait for a mark. Looking every period (1 ms here) instead would wake them
// hundreds of times in the quiet span; the tasks that keep a period of their own are given an
// hour. A mark still brings its publish.
TEST_F(Publisher, WaitsForAMarkInsteadOfLookingEveryPeriod) {
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive: the publisher alone" : "running: the title task too");
    start(1h, passive, [](Timing& t) {
      t.title_period = 1ms;
      t.heartbeat_idle = 1h;
      t.control_period = 1h;
      t.devices_period = 1h;
    });
    change_gain(-1.0f);
    const auto before = testkit::waits_of(kWorkerName);
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(testkit::waits_since(kWorkerName, before), 30);
    change_gain(-2.0f);
    change_gain(-3.0f);
    core_->shutdown();
    core_.reset();
  }
}

TEST_F(Publisher, OnlyTheRunningEngineWritesTheSnapshotFile) {
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "running");
    start(1ms, passive);
    // Each published change is a turn; the second shows that the first one's file check ran.
    change_gain(-1.0f);
    change_gain(-2.0f);
    change_gain(-3.0f);
    EXPECT_EQ(std::filesystem::exists(file()), !passive);
    core_->shutdown();
    core_.reset();
  }
}

// A failed save is tried again by the publisher on its own, once the retry time has passed,
// although nothing changed since.
TEST(PublisherLoop, SavesAgainAfterAFailedSave) {
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  fakes.timing.publisher_period = 1ms;
  fakes.timing.persist_retry = 20ms;
  auto core = Core::start(testkit::engine_options(dir.path()), false, fakes.deps());
  ASSERT_TRUE(core);
  const auto file = dir / state::PersistedState::kFileName;
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // no file can replace a directory
  (*core)->with_state([](State& s) { s.persisted.gain_db = -7.0f; });
  ASSERT_FALSE(persist(**core));

  std::filesystem::remove(file);
  EXPECT_TRUE(eventually([&] {
    return (*core)->with_state([](const State& s) { return !s.persist_failed_at.has_value(); });
  }));
  EXPECT_EQ(state::PersistedState::load(dir.path()).gain_db, -7.0f);
  (*core)->shutdown();
}

TEST(PublisherLoop, TakesTheInputOutcomesOfAChange) {
  testkit::TempDir dir;
  auto fakes = testkit::make_engine_fakes();
  fakes.timing.publisher_period = 1ms;
  auto core = Core::start(testkit::engine_options(dir.path()), false, fakes.deps());
  ASSERT_TRUE(core);
  auto receiver = (*core)->snapshots().subscribe();
  fakes.audio->push_outcome({"mic-1", "could not open mic-2: busy", true});
  (*core)->mark_dirty();  // as the processing thread does after queuing an outcome
  EXPECT_TRUE(eventually([&] {
    const auto published = receiver.borrow_and_update();
    return published->last_error ==
           api::CoreError(api::CoreError::Code::Audio, "could not open mic-2: busy");
  }));
  EXPECT_EQ((*core)->with_state([](const State& s) { return s.persisted.input_device; }), "mic-1");
  (*core)->shutdown();
}

}  // namespace
}  // namespace korvale::engine
