/*
 * Checks the input list, the input pin, the local stop, maintenance and the loudness setting by
 * calling their flows directly on a test core, then watches the device-name task in a started
 * engine. The fakes count listings and record audio commands, so a test can tell work done from
 * work skipped. Where order between threads matters, a gated audio port holds one command until
 * the test opens it. The started engine runs on short periods, and its tests poll for a result
 * with a time limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/engine/flows/inputs.hpp"
#include "core/engine/flows/maintenance.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::InputDeviceInfo;
using Code = CoreError::Code;
using namespace std::chrono_literals;

// The formats are filled in and differ between the two, so comparing whole lists also shows
// whether the formats survived the cache.
std::vector<InputDeviceInfo> two_inputs() {
  return {InputDeviceInfo{.name = "mic", .is_default = true, .sample_rate = 48000, .channels = 2},
          InputDeviceInfo{.name = "loopback:speakers", .sample_rate = 44100, .channels = 2}};
}

std::vector<std::string> names(const std::vector<InputDeviceInfo>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.name);
  return out;
}

// Keeps just the input selections, in the order sent, so other commands do not disturb a test's
// count.
std::vector<audio::SetInput> inputs_sent(testkit::FakeAudioPort& audio) {
  std::vector<audio::SetInput> sent;
  for (auto& c : audio.take_commands()) {
    if (auto* i = std::get_if<audio::SetInput>(&c)) sent.push_back(*i);
  }
  return sent;
}

// The cache holds while it is under 30 s old and its names equal `device_names`, order included.
// The first call fills it with a listing that has formats; the second must return the same list
// without another call to the enumerator.
TEST(InputList, IsServedFromTheCacheWhileYoungAndItsNamesAreTheLatest) {
  auto t = testkit::make_test_core();
  t.inputs->set_devices(two_inputs());
  const auto first = flows::list_input_devices(*t.core, false);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].sample_rate, 48000u) << "a full listing has the formats";
  EXPECT_EQ(flows::list_input_devices(*t.core, false), first);
  EXPECT_EQ(t.inputs->calls(), 1u);
  EXPECT_EQ(t.inputs->calls_with_formats(), 1u);
  t.core->with_state([](const State& s) {
    EXPECT_EQ(s.device_names, (std::vector<std::string>{"mic", "loopback:speakers"}));
    EXPECT_TRUE(s.devices_at);
  });

  // Each change ages the cache or alters the names beside it. The cases share one core, so a case
  // that lists again also restores the names and the time for the next one.
  struct Case {
    std::string name;
    void (*change)(State&);
    bool listed_again;
  };
  // The age limit is exclusive: 29 s is still served from the cache, while exactly 30 s is listed
  // again.
  const Case cases[] = {
      {"29 s old", [](State& s) { s.devices_at = std::chrono::steady_clock::now() - 29s; }, false},
      {"30 s old", [](State& s) { s.devices_at = std::chrono::steady_clock::now() - 30s; }, true},
      {"an input gone since",
       [](State& s) {
         // The time is renewed as well, so that the differing names alone can be what causes the
         // new listing.
         s.device_names = {"mic"};
         s.devices_at = std::chrono::steady_clock::now();
       },
       true},
      {"the same inputs in another order",
       [](State& s) {
         s.device_names = {"loopback:speakers", "mic"};
         s.devices_at = std::chrono::steady_clock::now();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on through all cases, so each one is judged by the difference.
    const auto before = t.inputs->calls();
    t.core->with_state(c.change);
    EXPECT_EQ(flows::list_input_devices(*t.core, false), first);
    EXPECT_EQ(t.inputs->calls() - before, c.listed_again ? 1u : 0u);
    t.core->with_state([&](const State& s) {
      EXPECT_EQ(s.device_names, names(first)) << "names follow the list";
    });
  }
}

// The third input is plugged in while the cache is young and its names still match, so a call
// without refresh would return the old two. The refresh flag must bypass that, and the plain call
// after it must be answered from the renewed cache, leaving the count at two.
TEST(InputList, ARefreshAlwaysListsAndRenewsCacheAndNames) {
  auto t = testkit::make_test_core();
  t.inputs->set_devices(two_inputs());
  (void)flows::list_input_devices(*t.core, false);
  auto plugged = two_inputs();
  plugged.push_back(InputDeviceInfo{.name = "usb", .sample_rate = 96000, .channels = 1});
  t.inputs->set_devices(plugged);
  EXPECT_EQ(flows::list_input_devices(*t.core, true), plugged);
  EXPECT_EQ(t.inputs->calls_with_formats(), 2u);
  EXPECT_EQ(flows::list_input_devices(*t.core, false), plugged)
      << "the refreshed list is the cache";
  EXPECT_EQ(t.inputs->calls(), 2u);
  t.core->with_state([&](const State& s) {
    EXPECT_EQ(s.devices, plugged);
    EXPECT_EQ(s.device_names, names(plugged));
  });
}

// A pin goes to the audio engine and into the state but never into the persisted part, so the
// saved choice applies again once the pin is gone.
TEST(InputPin, OverridesTheSavedInputForThisRunOnlyAndIsNeverSaved) {
  struct Case {
    std::string name;
    std::optional<std::string> saved;
    std::optional<std::string> pin;
    std::optional<std::string> used;
  };
  const Case cases[] = {
      {"a pin", "Mic", "Line", "Line"},
      {"no pin: the saved input", "Mic", std::nullopt, "Mic"},
      {"no pin, nothing saved: the default input", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    State initial;
    initial.persisted.input_device = c.saved;
    // An earlier pin is in place, so the two cases without a pin also show that passing none
    // clears it and falls back to the saved input or the default.
    initial.pinned_input = "Earlier";
    auto t = testkit::make_test_core(std::move(initial), {.data_dir = dir.path()});
    (void)t.signals->take_dirty();
    // The dirty mark was taken just before, so the one checked below comes from this call.
    flows::pin_input_device(*t.core, c.pin);
    const auto sent = inputs_sent(*t.audio);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].device, c.used);
    EXPECT_FALSE(sent[0].save) << "the audio engine must not remember it";
    t.core->with_state([&](const State& s) {
      EXPECT_EQ(s.pinned_input, c.pin);
      EXPECT_EQ(s.persisted.input_device, c.saved);
    });
    EXPECT_TRUE(t.signals->take_dirty());
    // No state file may appear: a pin alone must not cause a save.
    EXPECT_FALSE(std::filesystem::exists(dir / state::PersistedState::kFileName));
  }

  // A passive core must still keep the pin in its state.
  auto passive = testkit::make_test_core({}, {.passive = true});
  flows::pin_input_device(*passive.core, "Line");
  EXPECT_EQ(passive.core->with_state([](const State& s) { return s.pinned_input; }), "Line");
}

// Holds the first command for input "A" inside send() until the test lets it go.
class GatedAudioPort final : public AudioPort {
 public:
  // Waiting on the condition releases the mutex, so the test can call `wait_entered` and `open`
  // while a command is held. The input is recorded after the gate, which makes `last_input_` the
  // command that finished last: if "B" slipped past a held "A", the late "A" would overwrite it
  // and the test would see it.
  void send(audio::EngineCmd command) override {
    std::unique_lock lock(mutex_);
    const auto* input = std::get_if<audio::SetInput>(&command);
    if (input && input->device == "A" && !opened_) {
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return opened_; });
    }
    if (input) last_input_ = input->device;
  }
  api::InputStatus input_status() const override { return {}; }
  api::Levels summary_levels() const override { return {}; }
  std::vector<audio::SwitchOutcome> take_switch_outcomes() override { return {}; }
  void shutdown() override {}

  // Returns false when the time limit passes without the command for "A" having reached the gate.
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testkit::kWaitLimit, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    opened_ = true;
    changed_.notify_all();
  }
  std::optional<std::string> last_input() const {
    std::lock_guard lock(mutex_);
    return last_input_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool opened_ = false;
  std::optional<std::string> last_input_;
};

// Changing the pin and sending its command must act as one step. Otherwise the state could keep
// "B" while the audio engine, reached late by the held command, ends on "A".
TEST(InputPin, OfTwoPinsAtOnceTheAudioEngineEndsOnTheOneKept) {
  auto port = std::make_shared<GatedAudioPort>();
  auto t = testkit::make_test_core({}, {.audio = port});
  std::thread first([&] { flows::pin_input_device(*t.core, "A"); });
  ASSERT_TRUE(port->wait_entered());
  auto second = std::async(std::launch::async, [&] { flows::pin_input_device(*t.core, "B"); });
  // The second pin may not overtake the first one's command; if it finished meanwhile, it did.
  (void)second.wait_for(200ms);
  // The gate must open before the join, since the first thread is still blocked inside `send`.
  port->open();
  first.join();
  second.wait();
  // Compares the two sides with each other instead of with a fixed name, because what matters is
  // that state and audio engine agree.
  EXPECT_EQ(port->last_input(), t.core->with_state([](const State& s) { return s.pinned_input; }));
}

// The user's choice of input, carried out while a pin arrives: the audio engine must end on
// the pinned input the state keeps, not on the choice sent late.
TEST(InputPin, APinArrivingWhileTheUsersChoiceIsSentIsNeverOvertaken) {
  auto port = std::make_shared<GatedAudioPort>();
  auto t = testkit::make_test_core({}, {.audio = port});
  // This command comes from the role's `SetInput` and not from a pin, so it passes the same gate
  // by another route and must be ordered with pins too.
  std::thread first(
      [&] { (void)t.core->with_action([&] { execute(*t.core, {role::SetInput{"A"}}); }); });
  ASSERT_TRUE(port->wait_entered());
  auto second = std::async(std::launch::async, [&] { flows::pin_input_device(*t.core, "B"); });
  (void)second.wait_for(200ms);
  port->open();
  first.join();
  second.wait();
  // Here the result is fixed: "B" is the only pin made, so both the audio engine and the state
  // must end on it.
  EXPECT_EQ(port->last_input(), "B");
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.pinned_input; }), "B");
}

// The heartbeat hears at once that the device left the air or may go on air again; in
// standalone mode there is nobody to tell.
TEST(LocalStopAndMaintenance, WakeTheHeartbeatInCloudMode) {
  for (const auto mode : {api::Mode::Korvale, api::Mode::Standalone}) {
    const bool cloud = mode == api::Mode::Korvale;
    SCOPED_TRACE(cloud ? "cloud" : "standalone");
    State state;
    state.persisted.mode = mode;
    auto t = testkit::make_test_core(std::move(state));
    // A wait of zero is a poll: it reports whether a wake was pending and does not block. The call
    // right after this drops a wake left over from the setup, which would otherwise be taken for
    // the first action's.
    const auto woken = [&] {
      return t.wake->sleep_or_wake_blocking(0ms) == runtime::Wakeup::permit;
    };
    (void)woken();

    flows::local_stop(*t.core);
    EXPECT_EQ(woken(), cloud) << "local stop";

    {
      // The guard holds the reservation until the end of this block; making it must not wake
      // anyone.
      const auto guard = flows::reserve_maintenance(t.core);
      ASSERT_TRUE(guard) << api::to_string(guard.error());
      EXPECT_FALSE(woken()) << "the reservation itself";
    }
    // The guard has just been destroyed. Unlike the local stop, this wake is expected in both
    // modes.
    EXPECT_TRUE(woken()) << "the release";
  }
}

TEST(Loudness, ATargetOutsideItsBoundsIsRefusedWithTheBounds) {
  const CoreError refusal(Code::InvalidInput, "loudness target must be between -24 and -9 LUFS");
  auto t = testkit::make_test_core();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The first two lie just outside either end. NaN needs its own case because every ordered
  // comparison with it is false, so a test for "below -24 or above -9" would let it through.
  for (float target : {-24.5f, -8.9f, nan, inf, -inf}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(flows::set_loudness(*t.core, true, target), std::unexpected(refusal));
  }
  // A refusal must be complete: the enabled flag passed along with the bad target is not taken
  // either, and the audio engine hears nothing.
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted.loudness; }),
            api::LoudnessStatus{});
  EXPECT_TRUE(t.audio->take_commands().empty());
  // Both bounds belong to the allowed range.
  for (float target : {-24.0f, -9.0f}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(flows::set_loudness(*t.core, true, target));
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted.loudness.target_lufs; }),
              target);
  }
}

TEST(Loudness, ANewSettingIsAppliedSavedAndLoggedAndTheSameOneDoesNothing) {
  testkit::TempDir dir;
  auto t = testkit::make_test_core({}, {.data_dir = dir.path()});
  const auto file = dir / state::PersistedState::kFileName;
  testkit::LogCapture logs;
  // The cases build on each other: each is compared with the setting the one before it left. After
  // {true, -14} the same pair changes nothing, {false, -14} differs in the flag alone, and {false,
  // -14.5} shows that a new target counts even while disabled.
  struct Case {
    bool enabled;
    float target;
    bool changes;
  };
  const Case cases[] = {
      {false, -16.0f, false},  // the defaults as they stand
      {true, -14.0f, true},   {true, -14.0f, false}, {false, -14.0f, true}, {false, -14.5f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << " " << c.target);
    // With the file removed, its presence afterwards tells whether this very case saved.
    std::filesystem::remove(file);
    logs.clear();
    ASSERT_TRUE(flows::set_loudness(*t.core, c.enabled, c.target));
    // The gain limit is no argument of the call, so it must stay at 12 throughout and reach the
    // audio command unchanged.
    const api::LoudnessStatus wanted{c.enabled, c.target, 12.0f};
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted.loudness; }), wanted);
    const auto commands = t.audio->take_commands();
    EXPECT_EQ(logs.count("loudness leveller"), c.changes ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(file), c.changes);
    ASSERT_EQ(commands.size(), c.changes ? 1u : 0u);
    if (!c.changes) continue;
    const auto* sent = std::get_if<audio::SetLoudness>(&commands[0]);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->target, c.target);
    EXPECT_EQ(sent->max_gain, 12.0f);
    EXPECT_EQ(sent->enabled, c.enabled);
    // Read back from disk, so the written content is checked and not just that a file exists.
    EXPECT_EQ(state::PersistedState::load(dir.path()).loudness, wanted);
  }
}

// A passive core must accept and keep the setting as well.
TEST(Loudness, APassiveEngineStoresTheSetting) {
  auto t = testkit::make_test_core({}, {.passive = true});
  EXPECT_TRUE(flows::set_loudness(*t.core, true, -12.0f));
  EXPECT_TRUE(t.core->with_state([](const State& s) { return s.persisted.loudness.enabled; }));
}

// Fails its first listing as a sound system that went away would.
class FailingOnceEnumerator final : public Enumerator {
 public:
  explicit FailingOnceEnumerator(std::shared_ptr<testkit::CountingEnumerator> inner)
      : inner_(std::move(inner)) {}
  std::vector<InputDeviceInfo> enumerate(bool dev_inputs, bool with_formats) override {
    // The exchange returns the earlier value, so exactly one call throws, even with calls from
    // several threads. It throws before reaching the inner enumerator, so the lost listing is not
    // counted there.
    if (!failed_.exchange(true)) throw std::runtime_error("sound system gone");
    return inner_->enumerate(dev_inputs, with_formats);
  }

 private:
  std::shared_ptr<testkit::CountingEnumerator> inner_;
  std::atomic<bool> failed_{false};
};

// A started engine over fakes, with the shared change record the audio engine was given.
class DevicesTask : public ::testing::Test {
 protected:
  // The short period makes the task check every 10 ms, leaving the rescan interval to decide how
  // soon a listing repeats without a change. Call it after setting the devices, as the task lists
  // at once.
  void start(std::chrono::milliseconds rescan, std::shared_ptr<Enumerator> enumerator = nullptr) {
    fakes_.timing.devices_period = 10ms;
    fakes_.timing.devices_rescan = rescan;
    auto deps = fakes_.deps();
    if (enumerator) deps.enumerator = std::move(enumerator);
    // Wraps the fake's own starter to get hold of the signals the engine shares with its audio
    // side; tests raise `input_changes` there as the audio engine would. The pointer is copied
    // before `start` is moved on.
    deps.start_audio = [this, inner = deps.start_audio](AudioStart start) {
      signals_ = start.signals;
      return inner(std::move(start));
    };
    auto started = Core::start(testkit::engine_options(dir_.path()), false, deps);
    ASSERT_TRUE(started) << api::to_string(started.error());
    core_ = *started;
  }
  void TearDown() override {
    // The core is null when the start failed, and the teardown still runs then.
    if (core_) core_->shutdown();
  }
  std::vector<std::string> device_names() const {
    return core_->with_state([](const State& s) { return s.device_names; });
  }
  // Listings without formats come from the task, those with formats from the listing flow, so the
  // difference counts the task's work alone.
  std::size_t plain_listings() const {
    return fakes_.inputs->calls() - fakes_.inputs->calls_with_formats();
  }

  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::shared_ptr<api::Signals> signals_;
  std::shared_ptr<Core> core_;
};

TEST_F(DevicesTask, ListsAtStartAndAgainSoonAfterTheInputStateChanges) {
  fakes_.inputs->set_devices({InputDeviceInfo{.name = "mic"}});
  // An hour between rescans rules out the interval, so a second listing can only come from the
  // change counter.
  start(std::chrono::hours(1));
  ASSERT_TRUE(testkit::eventually([&] { return !device_names().empty(); }));
  EXPECT_EQ(device_names(), std::vector<std::string>{"mic"});
  EXPECT_EQ(fakes_.inputs->calls_with_formats(), 0u) << "the task lists without formats";
  EXPECT_FALSE(fakes_.inputs->last_dev_inputs());

  fakes_.inputs->set_devices({InputDeviceInfo{.name = "mic"}, InputDeviceInfo{.name = "usb"}});
  std::this_thread::sleep_for(100ms);  // some cycles without a change: nothing is listed
  EXPECT_EQ(plain_listings(), 1u);
  EXPECT_EQ(device_names(), std::vector<std::string>{"mic"});

  // The devices were already swapped above; the task notices only when the counter moves.
  signals_->input_changes.fetch_add(1);
  ASSERT_TRUE(testkit::eventually([&] { return device_names().size() == 2; }));
  EXPECT_EQ(plain_listings(), 2u);

  // The cache of a full listing is judged against the names the task saw last.
  const auto listed = flows::list_input_devices(*core_, false);
  EXPECT_EQ(names(listed), device_names());
  // The full list cached a moment ago is still young. Once the task has stored the single name
  // "usb", the names no longer match, so the last call must list again instead of returning two
  // inputs.
  fakes_.inputs->set_devices({InputDeviceInfo{.name = "usb"}});
  signals_->input_changes.fetch_add(1);
  ASSERT_TRUE(testkit::eventually([&] { return device_names().size() == 1; }));
  EXPECT_EQ(names(flows::list_input_devices(*core_, false)), std::vector<std::string>{"usb"});
}

TEST_F(DevicesTask, ListsAgainAfterTheRescanIntervalAndOutlivesALostListing) {
  fakes_.inputs->set_devices({InputDeviceInfo{.name = "mic"}});
  start(50ms, std::make_shared<FailingOnceEnumerator>(fakes_.inputs));
  // No change is signalled here, so repeats come from the 50 ms interval. Three counted listings
  // mean at least four attempts, since the first one threw: the task survived it and went on.
  ASSERT_TRUE(testkit::eventually([&] { return plain_listings() >= 3; }));
  EXPECT_EQ(device_names(), std::vector<std::string>{"mic"});
}

}  // namespace
}  // namespace korvale::engine
