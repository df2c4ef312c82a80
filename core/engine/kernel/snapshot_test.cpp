/*
 * Checks how engine state becomes snapshot keys, when publishing wakes a receiver, how queued
 * input switch outcomes reach the state, and when a hand-over wakes the heartbeat. Most tests walk
 * a table: a row's State is built fresh, changed by the row, then moved into make_test_core, so
 * rows do not influence each other. The tests then steer the core through the audio, sinks,
 * signals and wake members of the returned bundle and read results back with with_state or from
 * the built snapshot.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/engine/tasks/input_outcomes.hpp"
#include "core/engine/tasks/publisher.hpp"
#include "core/json/json.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using api::CoreError;
using api::Mode;
using api::Role;
using api::SinkState;
using api::TransitionPart;
using api::TransitionState;
using Code = CoreError::Code;

// Fields not set here keep the defaults of ServerProfile. The "profiles" row of kKeys spells them
// out, port 8000 and bitrate 128 among them, so a changed default fails there.
api::ServerProfile profile(std::string id, std::string format) {
  api::ServerProfile p;
  p.id = std::move(id);
  p.name = "Home";
  p.host = "radio.example";
  p.mount = "/home";
  p.format = std::move(format);
  return p;
}

// A cloud device on air with every key of the snapshot away from its default.
State cloud() {
  State s;
  auto& saved = s.persisted;
  // The token here and the device id below together make loggedIn true; two rows of kKeys take
  // away one of them each.
  s.token = "device-token";
  s.source_password = "source-secret";
  saved.mode = Mode::Korvale;
  saved.device_id = "dev-1";
  saved.radio = api::RadioRef{"ona", "Ona FM"};
  s.backend = api::BackendStatus::at_start("https://api.example");
  s.backend.reachable = true;
  s.backend.last_ok = "2026-01-02T03:04:05Z";
  saved.role_state.role = Role::OnAir;
  // Set although the role is on air, so that the standalone row expecting false proves the flag is
  // hidden there and not merely unset.
  saved.role_state.local_stop = true;
  // Three different revisions, 7 desired, 5 applied and 3 saved, so a snapshot that read the wrong
  // one would show the wrong number. The appliedRev row expects 5.
  saved.role_state.desired_rev = 7;
  saved.role_state.applied_rev = 5;
  s.saved_applied_rev = 3;
  saved.gain_db = 3.5f;
  backend::DeviceConfig config;
  config.config_version = "v3";
  // Only the first stream is expected to be supported: the second has another format and the third
  // has its last flag false. Erasing the first therefore leaves nothing to send, which the
  // "no_streams" row relies on.
  config.streams = {{1, "Main", "/live", 128, "mp3", true},
                    {2, "Phones", "/aac", 64, "AAC", true},
                    {3, "Old", "/old", 96, "MP3", false}};
  config.targets = {{"Main server", "ice.example", 8000, true}};
  // The current channel is the second entry of the list below, so taking the first one by mistake
  // would show.
  config.channel = api::ChannelRef{"news", "News"};
  config.channels = {{"music", "Music"}, {"news", "News"}};
  saved.config = config;
  s.title.current = "Song";
  s.title.source = api::TitleSource::Manual;
  saved.manual_title = "Song";
  saved.nowplaying_file = "/music/np.txt";
  s.programme = "Morning show";
  s.last_error = CoreError(Code::Audio, "could not open mic-2: busy");
  // Differs from the "mic-1" that the key test reports as the running input, so the pinnedInput
  // and input keys cannot be mixed up unnoticed.
  s.pinned_input = "mic-2";
  s.secrets_warning = "credential store unavailable";
  saved.loudness = {.enabled = true, .target_lufs = -14.0f, .max_gain_db = 9.0f};
  saved.profiles = {profile("p-1", "mp3")};
  return s;
}

// Standalone streaming on, over a cloud state whose role says otherwise.
State standalone() {
  State s = cloud();
  s.persisted.mode = Mode::Standalone;
  // Standalone has its own on-air flag beside the cloud role. Clearing just this one must turn the
  // role to standby although the cloud role stays on air.
  s.persisted.standalone.on_air = true;
  // Only p-2 has a usable format. Popping the last profile leaves the aac one, and the blocker
  // becomes "no_profiles".
  s.persisted.profiles = {profile("p-1", "aac"), profile("p-2", "mp3")};
  return s;
}

// The unary plus turns the lambda into a plain function pointer, the type that the change members
// of the case structs hold.
constexpr auto kAsIs = +[](State&) {};
// Clears both the cloud role and the standalone flag, so the same change serves rows of either
// mode.
constexpr auto kStandby = +[](State& s) {
  s.persisted.role_state.role = Role::Standby;
  s.persisted.standalone.on_air = false;
};
constexpr auto kNoConfig = +[](State& s) { s.persisted.config.reset(); };

// Puts the device on standby first: being on air already counts as busy, so only from standby does
// a busy result show that the hand-over caused it.
void take_in_released_handover(State& s) {
  kStandby(s);
  s.persisted.role_state.transition =
      backend::Transition{"t-1", TransitionState::Released, TransitionPart::Take};
}

// One expectation: the state of `mode`, altered by `change`, must give `json` under `key`.
struct KeyCase {
  Mode mode;
  std::string_view key;
  // Compared as text with the compact output, so member order and number form matter: -14.0 must
  // not be written as -14.
  std::string_view json;
  // A function pointer, so a row's lambda cannot capture; whatever it needs has to be written
  // inside it.
  void (*change)(State&) = kAsIs;
  // Used in the failure trace alone, to tell rows with the same mode and key apart.
  std::string_view when = "";
};

// Many keys have one row with the value set and another with it removed or altered, so a constant
// result cannot pass both. The cloud rows come first, then the standalone rows, which concentrate
// on keys whose rule differs by mode.
const KeyCase kKeys[] = {
    {Mode::Korvale, "appVersion", R"("1.0.0")"},
    {Mode::Korvale, "loggedIn", "true"},
    {Mode::Korvale, "loggedIn", "false", [](State& s) { s.persisted.device_id.reset(); },
     "without a device id"},
    {Mode::Korvale, "loggedIn", "false", [](State& s) { s.token.reset(); }, "without a token"},
    {Mode::Korvale, "radio", R"({"codename":"ona","name":"Ona FM"})"},
    {Mode::Korvale, "radio", "null", [](State& s) { s.persisted.radio.reset(); }},
    {Mode::Korvale, "deviceId", R"("dev-1")"},
    {Mode::Korvale, "deviceName", R"("test-device")"},
    {Mode::Korvale, "backend",
     R"({"url":"https://api.example","reachable":true,"lastOk":"2026-01-02T03:04:05Z",)"
     R"("unreachableSince":null,"lastError":null,"revoked":false})"},
    {Mode::Korvale, "role", R"("on_air")"},
    {Mode::Korvale, "role", R"("standby")", take_in_released_handover, "taking the air"},
    {Mode::Korvale, "localStop", "true"},
    {Mode::Korvale, "desiredRev", "7"},
    {Mode::Korvale, "appliedRev", "5", kAsIs, "not saved yet"},
    {Mode::Korvale, "gainDb", "3.5"},
    {Mode::Korvale, "transition", "null"},
    {Mode::Korvale, "transition", R"({"id":"t-1","state":"released","yourPart":"take"})",
     take_in_released_handover},
    {Mode::Korvale, "input", R"({"device":"mic-1","state":"ok","error":null,"errorCode":null})"},
    {Mode::Korvale, "streams",
     R"([{"id":1,"name":"Main","mount":"/live","bitrate":128,"format":"mp3","supported":true},)"
     R"({"id":2,"name":"Phones","mount":"/aac","bitrate":64,"format":"AAC","supported":false},)"
     R"({"id":3,"name":"Old","mount":"/old","bitrate":96,"format":"MP3","supported":false}])"},
    {Mode::Korvale, "streams", "[]", kNoConfig},
    {Mode::Korvale, "targets",
     R"([{"name":"Main server","host":"ice.example","port":8000,)"
     R"("tls":true}])"},
    {Mode::Korvale, "targets", "[]", kNoConfig},
    {Mode::Korvale, "title",
     R"({"current":"Song","source":"manual","manual":"Song","nowplayingFile":"/music/np.txt",)"
     R"("programme":"Morning show"})"},
    {Mode::Korvale, "configVersion", R"("v3")"},
    {Mode::Korvale, "configVersion", "null", kNoConfig},
    {Mode::Korvale, "updateRequired", "false"},
    {Mode::Korvale, "updateRequired", "true", [](State& s) { s.update_required = true; }},
    {Mode::Korvale, "lastError", R"({"code":"audio","detail":"could not open mic-2: busy"})"},
    {Mode::Korvale, "lastError", "null", [](State& s) { s.last_error.reset(); }},
    {Mode::Korvale, "goOnAirBlocker", R"("already_on_air")"},
    {Mode::Korvale, "goOnAirBlocker", "null", kStandby},
    {Mode::Korvale, "goOnAirBlocker", R"("transition_in_progress")", take_in_released_handover},
    {Mode::Korvale, "busy", "true"},
    {Mode::Korvale, "busy", "false", kStandby},
    {Mode::Korvale, "busy", "true", take_in_released_handover, "on standby, taking the air"},
    {Mode::Korvale, "busy", "false",
     [](State& s) {
       // Has to run first, because it creates the transition that the next line dereferences. With
       // the part left at Take the row above expects busy to be true; changing the part alone
       // makes it false.
       take_in_released_handover(s);
       s.persisted.role_state.transition->your_part = TransitionPart::Other;
     },
     "on standby, someone else's hand-over"},
    {Mode::Korvale, "pinnedInput", R"("mic-2")"},
    {Mode::Korvale, "warnings",
     R"([{"code":"secrets_file","detail":"credential store unavailable"}])"},
    {Mode::Korvale, "warnings", "[]", [](State& s) { s.secrets_warning.reset(); }},
    {Mode::Korvale, "devInputs", "false"},
    {Mode::Korvale, "loudness", R"({"enabled":true,"targetLufs":-14.0,"maxGainDb":9.0})"},
    {Mode::Korvale, "mode", R"("korvale")"},
    {Mode::Korvale, "mode", "null", [](State& s) { s.persisted.mode.reset(); },
     "no mode chosen: the cloud rules"},
    {Mode::Korvale, "profiles",
     R"([{"id":"p-1","name":"Home","enabled":true,"kind":"icecast","host":"radio.example",)"
     R"("port":8000,"tls":false,"mount":"/home","username":"source","streamId":null,)"
     R"("format":"mp3","bitrate":128,"public":false,"stationName":"","description":"",)"
     R"("genre":"","url":"","listenUrl":null}])"},
    {Mode::Korvale, "sending", "false"},
    {Mode::Korvale, "notSendingReason", "null", kAsIs, "nothing in the way"},
    {Mode::Korvale, "notSendingReason", "null", kNoConfig, "no configuration is not shown"},
    {Mode::Korvale, "notSendingReason", "null",
     [](State& s) { s.persisted.channel_pending = "music"; }, "a channel change awaits"},
    {Mode::Korvale, "notSendingReason", R"("source_password_unavailable")",
     [](State& s) {
       // A missing configuration by itself shows no reason, as the kNoConfig row expects. With the
       // configuration error recorded as well, that error is the reason and is shown.
       s.persisted.config.reset();
       s.config_error = CoreError(Code::SourcePasswordUnavailable);
     }},
    {Mode::Korvale, "notSendingReason", R"("no_streams")",
     [](State& s) { s.persisted.config->streams.erase(s.persisted.config->streams.begin()); },
     "no mp3 stream"},
    {Mode::Korvale, "notSendingReason", R"("broadcaster_not_enabled")",
     [](State& s) { s.backend.last_error = CoreError(Code::BroadcasterNotEnabled); }},
    {Mode::Korvale, "notSendingReason", "null",
     [](State& s) {
       // On air, having no streams would be reported as "no_streams". On standby nothing is meant
       // to be sent, so the same gap must stay unmentioned.
       kStandby(s);
       s.persisted.config->streams.clear();
     },
     "on standby"},
    {Mode::Korvale, "channel", R"({"slug":"news","name":"News"})"},
    {Mode::Korvale, "channel", "null", kNoConfig},
    {Mode::Korvale, "channels",
     R"([{"slug":"music","name":"Music"},{"slug":"news","name":"News"}])"},
    {Mode::Korvale, "channels", "[]", kNoConfig},
    {Mode::Korvale, "channelPending", "null"},
    {Mode::Korvale, "channelPending", R"("music")",
     [](State& s) { s.persisted.channel_pending = "music"; }},

    {Mode::Standalone, "role", R"("on_air")"},
    {Mode::Standalone, "role", R"("standby")",
     [](State& s) { s.persisted.standalone.on_air = false; }, "while the cloud role is on air"},
    {Mode::Standalone, "localStop", "false"},
    {Mode::Standalone, "busy", "true"},
    {Mode::Standalone, "busy", "false", kStandby},
    {Mode::Standalone, "busy", "false", [](State& s) { take_in_released_handover(s); },
     "a cloud hand-over does not count"},
    {Mode::Standalone, "goOnAirBlocker", R"("already_on_air")"},
    {Mode::Standalone, "goOnAirBlocker", "null", kStandby},
    {Mode::Standalone, "goOnAirBlocker", R"("no_profiles")",
     [](State& s) {
       // Standby takes "already_on_air" out of the way, so that the missing mp3 profile can show
       // as the blocker.
       kStandby(s);
       s.persisted.profiles.pop_back();
     },
     "no mp3 profile"},
    {Mode::Standalone, "sending", "false"},
    {Mode::Standalone, "notSendingReason", "null", kAsIs, "on air without a connected sink"},
    {Mode::Standalone, "mode", R"("standalone")"},
    {Mode::Standalone, "desiredRev", "7"},
    {Mode::Standalone, "gainDb", "3.5"},
    {Mode::Standalone, "loggedIn", "true"},
};

// The key's value in the snapshot's JSON form, compact.
std::string key_json(const api::Snapshot& snap, std::string_view key) {
  // Goes through the real JSON text, so the member names are tested along with the values.
  auto value = json::parse(json::to_text(snap));
  if (!value) return "unreadable";
  const json::Value* member = value->find(key);
  // An absent key gives "missing" while an empty value gives "null", so a row expecting null fails
  // when the key is not written at all. Returning words instead of asserting puts them into the
  // caller's comparison message.
  return member ? json::to_text(*member) : "missing";
}

TEST(BuildSnapshot, FillsEachKeyByTheRulesOfItsMode) {
  for (const auto& c : kKeys) {
    // Names the row in a failure message, since all rows share the same expectation line.
    SCOPED_TRACE(fmt::format("{} {} {}", c.mode == Mode::Standalone ? "standalone" : "cloud", c.key,
                             c.when));
    State state = c.mode == Mode::Standalone ? standalone() : cloud();
    // Must come before the state is moved into the core below; after that the local object no
    // longer holds it.
    c.change(state);
    auto t = testkit::make_test_core(std::move(state));
    // The input status comes from the audio engine and not from the State, so it is set here,
    // after the core exists.
    t.audio->set_input_status({.device = "mic-1", .state = api::InputState::Ok});
    EXPECT_EQ(key_json(build_snapshot(*t.core, false), c.key), c.json);
  }
}

TEST(BuildSnapshot, SendingFollowsTheConnectedSinks) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "one sink connected" : "no sink connected");
    State state = cloud();
    state.persisted.config->streams.clear();  // a reason not to send, unless a sink does
    auto t = testkit::make_test_core(std::move(state));
    // Two sinks, so that the connected pass below checks that one of them is enough.
    for (const auto* key : {"a", "b"}) {
      t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
        sinks.push_back(std::move(*t.sinks->spawn(testkit::sink_spec(key), t.signals)));
      });
    }
    // Connects the second sink and leaves the first as spawned; a check that looked at the first
    // alone would fail.
    if (connected) t.sinks->senders()[1]->set_state(SinkState::Connected);
    const auto snap = build_snapshot(*t.core, false);
    EXPECT_EQ(snap.sending, connected);
    // The streams are gone in both passes, so the reason itself exists both times. A connected
    // sink makes sending true, and that alone suppresses it.
    EXPECT_EQ(key_json(snap, "notSendingReason"), connected ? "null" : R"("no_streams")");
  }
}

TEST(BuildSnapshot, PassiveEngineShowsNoInput) {
  auto t = testkit::make_test_core(cloud(), {.passive = true});
  // Equal to a default-constructed status: build_snapshot skips the input when the core has no
  // audio engine.
  EXPECT_EQ(build_snapshot(*t.core, false).input, api::InputStatus{});
}

TEST(PublishSnapshot, WakesTheReceiversOnlyForAChange) {
  auto t = testkit::make_test_core(cloud());
  auto receiver = t.core->snapshots().subscribe();
  int wakeups = 0;
  // Publishes, counts a change if the receiver sees one, then marks the value as seen. Without
  // that last step the first change would still be pending at the next call and be counted twice.
  const auto publish = [&] {
    publish_snapshot(*t.core);
    if (receiver.has_changed()) ++wakeups;
    receiver.borrow_and_update();
  };
  // The first publish differs from what the channel held at the start and counts; the second
  // builds an equal snapshot and does not, which gives 1.
  publish();
  publish();
  EXPECT_EQ(wakeups, 1) << "a rebuild with nothing changed wakes nobody";
  // Changes the gain from 3.5 to -2.0. Of the two publishes that follow only the first carries a
  // difference, so the count goes from 1 to 2.
  t.core->with_state([](State& s) { s.persisted.gain_db = -2.0f; });
  publish();
  publish();
  EXPECT_EQ(wakeups, 2);
  EXPECT_EQ(receiver.borrow()->gain_db, -2.0f);
}

// The error and saved input before, the outcomes queued in order, and what both must be
// afterwards.
struct OutcomeCase {
  std::string_view name;
  std::optional<CoreError> error_before;
  std::optional<std::string> saved_before;
  // In the rows an outcome lists the input now held (none for the default input), the error if the
  // switch failed, and whether the held input is to be saved.
  std::vector<audio::SwitchOutcome> outcomes;
  std::optional<CoreError> error_after;
  std::optional<std::string> saved_after;
};

// Carries the same text as the failed outcomes below, because the engine is expected to wrap that
// text in an audio error.
const CoreError kOpenFailed(Code::Audio, "could not open mic-2: busy");
const CoreError kUnreachable(Code::BackendUnreachable, "connection refused");

// The flag decides what a failure does to the saved input. With "mic-2" saved and "mic-1" still
// running, true changes the saved input to "mic-1" and false leaves "mic-2". The error is shown in
// both cases.
const OutcomeCase kOutcomes[] = {
    {"failed switch keeps the running input",
     std::nullopt,
     "mic-1",
     {{"mic-1", "could not open mic-2: busy", true}},
     kOpenFailed,
     "mic-1"},
    {"failed switch: the saved input follows the one kept",
     std::nullopt,
     "mic-2",
     {{"mic-1", "could not open mic-2: busy", true}},
     kOpenFailed,
     "mic-1"},
    {"failed switch without remember",
     std::nullopt,
     "mic-2",
     {{"mic-1", "could not open mic-2: busy", false}},
     kOpenFailed,
     "mic-2"},
    {"success clears the audio error",
     kOpenFailed,
     "mic-1",
     {{"mic-2", std::nullopt, true}},
     std::nullopt,
     "mic-2"},
    {"success leaves another error",
     kUnreachable,
     "mic-1",
     {{"mic-2", std::nullopt, true}},
     kUnreachable,
     "mic-2"},
    {"the default input",
     std::nullopt,
     "mic-1",
     {{std::nullopt, std::nullopt, true}},
     std::nullopt,
     std::nullopt},
    {"in order: a failure, then a success",
     std::nullopt,
     std::nullopt,
     {{"mic-1", "could not open mic-2: busy", true}, {"mic-3", std::nullopt, true}},
     std::nullopt,
     "mic-3"},
    {"in order: a success, then a failure",
     std::nullopt,
     std::nullopt,
     {{"mic-3", std::nullopt, true}, {"mic-3", "could not open mic-2: busy", false}},
     kOpenFailed,
     "mic-3"},
};

TEST(ApplyInputOutcomes, ShowTheErrorAndSaveTheInputHeld) {
  for (const auto& c : kOutcomes) {
    SCOPED_TRACE(c.name);
    // Declared before the core, so it is destroyed after it and the directory outlives the core's
    // use of it.
    testkit::TempDir dir;  // the saved input is written
    State state;
    state.last_error = c.error_before;
    state.persisted.input_device = c.saved_before;
    auto t = testkit::make_test_core(std::move(state), {.data_dir = dir.path()});
    for (const auto& outcome : c.outcomes) t.audio->push_outcome(outcome);
    // Drops a dirty mark left by the set-up, so that the check below can only see one made by
    // taking the outcomes.
    t.signals->take_dirty();
    InputOutcomes::take(*t.core);
    t.core->with_state([&](const State& s) {
      EXPECT_EQ(s.last_error, c.error_after);
      EXPECT_EQ(s.persisted.input_device, c.saved_after);
    });
    EXPECT_TRUE(t.signals->take_dirty()) << "the next turn publishes the outcome";
    // The queue must be empty afterwards, or the next turn would apply the same outcomes again.
    EXPECT_TRUE(t.audio->take_switch_outcomes().empty());
  }
}

// An existing audio error must survive an empty queue: a successful switch clears it, the mere
// absence of outcomes does not. The dirty mark stays unset too, so no needless publish follows.
TEST(ApplyInputOutcomes, NothingQueuedChangesNothing) {
  State state;
  state.last_error = kOpenFailed;
  auto t = testkit::make_test_core(std::move(state));
  t.signals->take_dirty();
  InputOutcomes::take(*t.core);
  EXPECT_FALSE(t.signals->take_dirty());
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.last_error; }), kOpenFailed);
}

// A hand-over in a given state and part, the sinks' states, and whether the heartbeat must be
// woken.
struct NudgeCase {
  std::string_view name;
  TransitionState state;
  TransitionPart part;
  // One sender is spawned per entry, in this order; an empty list leaves the core without sinks.
  std::vector<SinkState> sinks;
  bool wakes;
  // Runs after the transition is set, so a row can remove it again or add to it.
  void (*change)(State&) = kAsIs;
};

// The first two rows meet every condition: the hand-over is released, this device takes or
// releases, a sink is connected, nothing is acknowledged and no nudge was given yet. Each later
// row breaks one of these and expects no wake.
const NudgeCase kNudges[] = {
    {"take released, a sink connected",
     TransitionState::Released,
     TransitionPart::Take,
     {SinkState::Connecting, SinkState::Connected},
     true},
    {"release released, a sink connected",
     TransitionState::Released,
     TransitionPart::Release,
     {SinkState::Connected},
     true},
    {"no sink connected yet",
     TransitionState::Released,
     TransitionPart::Take,
     {SinkState::Connecting, SinkState::MountBusy},
     false},
    {"no sinks", TransitionState::Released, TransitionPart::Take, {}, false},
    {"still requested",
     TransitionState::Requested,
     TransitionPart::Take,
     {SinkState::Connected},
     false},
    {"completed", TransitionState::Completed, TransitionPart::Take, {SinkState::Connected}, false},
    {"another device's hand-over",
     TransitionState::Released,
     TransitionPart::Other,
     {SinkState::Connected},
     false},
    {"acknowledged already",
     TransitionState::Released,
     TransitionPart::Take,
     {SinkState::Connected},
     false,
     [](State& s) {
       // Uses the id of the transition under test, "t-1", so the acknowledgement belongs to this
       // hand-over.
       s.persisted.role_state.transition_ack =
           backend::TransitionAck{"t-1", backend::AckState::Connected};
     }},
    {"nudged since the sinks started",
     TransitionState::Released,
     TransitionPart::Take,
     {SinkState::Connected},
     false,
     [](State& s) { s.take_ack_nudged = true; }},
    {"no hand-over",
     TransitionState::Released,
     TransitionPart::Take,
     {SinkState::Connected},
     false,
     [](State& s) { s.persisted.role_state.transition.reset(); }},
};

TEST(NudgeTakeAck, WakesTheHeartbeatOncePerStartOfTheSinks) {
  for (const auto& c : kNudges) {
    SCOPED_TRACE(c.name);
    State state;
    state.persisted.role_state.transition = backend::Transition{"t-1", c.state, c.part};
    c.change(state);
    // Read before the state is moved away. One row starts with the flag already set, and the last
    // check needs to know that.
    const bool nudged_before = state.take_ack_nudged;
    auto t = testkit::make_test_core(std::move(state));
    for (std::size_t i = 0; i < c.sinks.size(); ++i) {
      t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
        sinks.push_back(
            std::move(*t.sinks->spawn(testkit::sink_spec(fmt::format("s{}", i)), t.signals)));
      });
      // Index i is the sender spawned in this same pass, since each pass spawns exactly one.
      t.sinks->senders()[i]->set_state(c.sinks[i]);
    }
    SnapshotPublisher::nudge_take_ack(*t.core);
    // A zero wait only polls: permit means a wake was stored, timer means none was. Reading the
    // permit also uses it up, so the second poll below can only find a new one.
    EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ns) == runtime::Wakeup::permit, c.wakes);
    SnapshotPublisher::nudge_take_ack(*t.core);
    EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ns), runtime::Wakeup::timer)
        << "no second wake until the sinks start again";
    // The flag is set along with a wake and otherwise keeps its old value. With no sink connected
    // yet it stays false, so a later call can still nudge once one connects.
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.take_ack_nudged; }),
              c.wakes || nudged_before);
  }
}

}  // namespace
}  // namespace korvale::engine
