/*
 * Checks action lists at two levels. The first test runs run_actions against recorded steps and
 * compares only their order, above all where a held-back save lands. The Execute tests run whole
 * lists on a test core and look at the audio commands, the heartbeat's wake, the log, the state
 * and the saved file.
 */
#include "core/engine/kernel/executor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using Code = CoreError::Code;
using role::Action;
using namespace std::chrono_literals;

// Writes down every step in the order the walk asks for it.
class RecordedSteps final : public ActionSteps {
 public:
  std::vector<std::string> steps;

  void save() override { steps.push_back("save"); }
  void stop_sinks() override { steps.push_back("stop"); }
  // The two texts keep the take flag visible in the recorded order.
  void start_sinks(bool take) override { steps.push_back(take ? "take" : "start"); }
  void set_gain(float gain_db) override { steps.push_back("gain " + std::to_string(gain_db)); }
  void set_input(const std::optional<std::string>& device) override {
    steps.push_back("input " + device.value_or("default"));
  }
  void restart() override { steps.push_back("restart"); }
  void heartbeat_now() override { steps.push_back("heartbeat"); }
  void notice(const CoreError& error) override {
    steps.push_back("notice " + api::to_string(error));
  }
};

struct WalkCase {
  std::string_view name;
  std::vector<Action> actions;
  std::vector<std::string> steps;
};

TEST(RunActions, ASaveWaitsForTheNextStepThatOthersSee) {
  // Built with the same to_string call as the recorded step, so both read "gain 3.000000".
  const std::string gain3 = "gain " + std::to_string(3.0f);
  const std::string notice = "notice " + api::to_string(CoreError(Code::UpdateRequired));
  // In the restart case the first input runs at once and the Persist only sets the pending flag.
  // The second input and the notice pass it by, and the restart flushes it, so the save comes
  // fourth, just before the restart. In the last case the first heartbeat finds nothing pending,
  // the two Persists merge into one save ahead of the restart, and the final Persist is flushed by
  // the end of the list.
  const WalkCase cases[] = {
      {"empty", {}, {}},
      {"three saves in a row are one",
       {role::Persist{}, role::Persist{}, role::Persist{}},
       {"save"}},
      {"a gain change lands in the save before it",
       {role::Persist{}, role::SetGain{3.0f}},
       {gain3, "save"}},
      {"a start between two saves",
       {role::Persist{}, role::StartSinks{false}, role::Persist{}},
       {"save", "start", "save"}},
      {"saved, then stopped, then the heartbeat woken",
       {role::Persist{}, role::StopSinks{}, role::HeartbeatNow{}},
       {"save", "stop", "heartbeat"}},
      {"input and notice do not flush, a restart does",
       {role::SetInput{}, role::Persist{}, role::SetInput{"mic"},
        role::Notice{CoreError(Code::UpdateRequired)}, role::Restart{}},
       {"input default", "input mic", notice, "save", "restart"}},
      {"a take after a stop and a save",
       {role::StopSinks{}, role::Persist{}, role::StartSinks{true}},
       {"stop", "save", "take"}},
      {"the heartbeat reports only what is saved",
       {role::Persist{}, role::HeartbeatNow{}},
       {"save", "heartbeat"}},
      {"nothing pending before the first heartbeat",
       {role::HeartbeatNow{}, role::Persist{}, role::Persist{}, role::Restart{}, role::Persist{}},
       {"heartbeat", "save", "restart", "save"}},
  };
  for (const auto& c : cases) {
    RecordedSteps recorded;
    run_actions(c.actions, recorded);
    EXPECT_EQ(recorded.steps, c.steps) << c.name;
  }
}

// The audio commands as short texts.
std::vector<std::string> commands(testkit::FakeAudioPort& audio) {
  std::vector<std::string> out;
  for (const auto& command : audio.take_commands()) {
    if (const auto* gain = std::get_if<audio::SetGain>(&command)) {
      out.push_back("gain " + std::to_string(gain->db));
    } else if (const auto* input = std::get_if<audio::SetInput>(&command)) {
      // execute sends a chosen input with the save flag set, so "remembered" is the text its
      // switches give.
      out.push_back("input " + input->device.value_or("default") +
                    (input->save ? " remembered" : " pinned"));
    } else if (std::holds_alternative<audio::Restart>(command)) {
      out.push_back("restart");
    } else {
      out.push_back("other");
    }
  }
  return out;
}

class Execute : public ::testing::Test {
 protected:
  testkit::TestCore make(State state = {}, bool passive = false) {
    // A passive core stands for an engine without audio. Every core made in a test uses the same
    // directory, so a file saved through one is still there for the next.
    auto t =
        testkit::make_test_core(std::move(state), {.passive = passive, .data_dir = dir_.path()});
    t.signals->take_dirty();
    logs_.clear();  // of the engine's making
    return t;
  }
  std::optional<state::PersistedState> saved() const {
    // No file gives an empty result, which keeps "never saved" apart from a save of default
    // values.
    if (!std::filesystem::exists(dir_ / state::PersistedState::kFileName)) return std::nullopt;
    return state::PersistedState::load(dir_.path());
  }

  testkit::TempDir dir_;
  testkit::LogCapture logs_;
};

TEST_F(Execute, AnEmptyListDoesNothingAtAll) {
  auto t = make();
  // execute returns before its debug line and before mark_dirty, so even the log stays empty.
  execute(*t.core, {});
  EXPECT_FALSE(t.signals->take_dirty());
  EXPECT_FALSE(saved());
  EXPECT_TRUE(logs_.entries().empty());
  // A sleep of zero that ends by the timer shows that no wake was waiting.
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::timer);
}

TEST_F(Execute, AGainChangeIsStoredSavedAndSent) {
  auto t = make();
  // The Persist comes first, yet the file holds 3.0: the save is held back to the end of the list,
  // when set_gain has already changed the state.
  execute(*t.core, {role::Persist{}, role::SetGain{3.0f}});
  ASSERT_TRUE(saved());
  EXPECT_EQ(saved()->gain_db, 3.0f) << "the save after the list holds the new gain";
  EXPECT_EQ(commands(*t.audio), std::vector<std::string>{"gain " + std::to_string(3.0f)});
  EXPECT_TRUE(t.signals->take_dirty());
  const auto entries = logs_.entries();
  // The single entry is the debug line written before the walk; a save that succeeds and a gain
  // change add none.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, log::Level::debug);
  EXPECT_EQ(entries[0].message, "actions");
  ASSERT_EQ(entries[0].fields.size(), 1u);
  EXPECT_EQ(entries[0].fields[0].value, "[Persist, SetGain(3.0)]");

  // Without an audio engine there is nobody to send the gain to, but the state must still take it.
  auto passive = make({}, true);
  execute(*passive.core, {role::SetGain{-2.5f}});
  passive.core->with_state([](const State& s) { EXPECT_EQ(s.persisted.gain_db, -2.5f); });
}

TEST_F(Execute, AnInputChangeSwitchesOrIsRemembered) {
  struct Case {
    std::string_view name;
    bool passive;
    std::optional<std::string> pinned;
    std::optional<std::string> device;
    std::vector<std::string> commands;
    std::optional<std::string> saved_input;
  };
  // With audio and no pin only the command goes out, and the state keeps "line-in" because nothing
  // here reports the switch back. With a pin or without audio no command is sent and the choice
  // goes straight into the state.
  const Case cases[] = {
      {"the default input: switched, saved once the switch is reported",
       false,
       std::nullopt,
       std::nullopt,
       {"input default remembered"},
       "line-in"},
      {"a named input while another is pinned: only remembered",
       false,
       "usb-mic",
       "mic",
       {},
       "mic"},
      {"no audio engine: only remembered", true, std::nullopt, "mic", {}, "mic"},
  };
  for (const auto& c : cases) {
    State state;
    state.persisted.input_device = "line-in";
    state.pinned_input = c.pinned;
    auto t = make(std::move(state), c.passive);
    execute(*t.core, {role::SetInput{c.device}});
    // The passive case has no audio port to read, so there only the state is checked.
    if (t.audio) {
      EXPECT_EQ(commands(*t.audio), c.commands) << c.name;
    }
    t.core->with_state([&](const State& s) {
      EXPECT_EQ(s.persisted.input_device, c.saved_input) << c.name;
      EXPECT_EQ(s.pinned_input, c.pinned) << c.name;
    });
  }
}

TEST_F(Execute, RestartHeartbeatAndNotice) {
  State state;
  // An older error is in place, so the notice has to replace it and not merely fill an empty
  // field.
  state.last_error = CoreError(Code::Backend, "HTTP 500");
  auto t = make(std::move(state));
  // make adds no senders, so the restart step finds an empty list and skips restart_sinks.
  execute(*t.core, {role::Restart{}});
  EXPECT_EQ(commands(*t.audio), std::vector<std::string>{"restart"})
      << "without running sinks only the audio engine restarts";
  EXPECT_TRUE(logs_.contains(log::Level::info, "restart command: audio engine and sinks"));
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::timer);

  execute(*t.core, {role::HeartbeatNow{}, role::Notice{CoreError(Code::UpdateRequired)}});
  // The notification is kept as a permit until someone sleeps. The first sleep uses it up and the
  // second runs into the timer.
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::permit);
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::timer) << "one permit";
  const auto text = api::to_string(CoreError(Code::UpdateRequired));
  EXPECT_TRUE(logs_.contains(log::Level::warn, text));
  t.core->with_state(
      [](const State& s) { EXPECT_EQ(s.last_error, CoreError(Code::UpdateRequired)); });
  EXPECT_FALSE(saved()) << "no Persist, no save";
}

TEST_F(Execute, AFailedSaveDoesNotStopTheList) {
  // A directory under the state file's name makes the save fail.
  std::filesystem::create_directories(dir_ / state::PersistedState::kFileName);
  auto t = make();
  // The heartbeat flushes the Persist, so the save fails before the other two steps run. Both must
  // still take effect, and the new gain is then only in memory.
  execute(*t.core, {role::Persist{}, role::HeartbeatNow{}, role::SetGain{2.0f}});
  EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::permit);
  EXPECT_EQ(commands(*t.audio), std::vector<std::string>{"gain " + std::to_string(2.0f)});
  t.core->with_state([](const State& s) {
    ASSERT_TRUE(s.last_error);
    EXPECT_EQ(s.last_error->code(), Code::Storage);
    EXPECT_TRUE(s.persist_failed_at);
    EXPECT_EQ(s.persisted.gain_db, 2.0f);
  });
}

}  // namespace
}  // namespace korvale::engine
