/*
 * Runs the role state machine through tables of cases, one table per test. Each row starts from a
 * shared base state, changes it, fires one event and then compares what the event returned, the
 * log lines where there can be some, and the state left behind. The expected state is a copy of
 * the state before the event with the row's `after` change applied, so a row names just what
 * should differ, and a compared field that moves unasked fails the test. Small builder functions
 * return changes that can be chained, which keeps the rows short.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/role/role_state.hpp"

namespace korvale::role {
namespace {

using api::Role;
using api::TransitionPart;
using api::TransitionState;
using backend::AckState;
using backend::Command;
using backend::Desired;
using backend::Transition;
using backend::TransitionAck;
using Change = std::function<void(RoleState&)>;
using Actions = std::vector<Action>;

constexpr Facts kIdle{};
// Able to stream but with no sink running: the facts under which an on-air role without a local
// stop must produce a start.
constexpr Facts kReady{.can_stream = true};
// Connected as well as running, which `refresh_ack` needs before it confirms a connection.
constexpr Facts kStreaming{.connected_sinks = 1, .sinks_running = true, .can_stream = true};
// Sinks run although streaming is not possible, so a stop seen with these facts cannot depend on
// `can_stream`.
constexpr Facts kRunningNotReady{.sinks_running = true};
constexpr Facts kMaintenance{.can_stream = true, .maintenance = true};
// Already streaming when the reservation holds: an on-air revision is then taken, not deferred,
// because there is nothing to start.
constexpr Facts kStreamingMaintenance{
    .connected_sinks = 1, .sinks_running = true, .can_stream = true, .maintenance = true};
// Everything but the update allows streaming, so a refusal can be put down to the update flag.
constexpr Facts kUpdate{.update_required = true, .can_stream = true};

const Change kSame = [](RoleState&) {};

// Applies the changes in the given order, so a later one wins over an earlier one on the same
// field. The list is captured by value because the returned function outlives the argument.
Change all(std::vector<Change> changes) {
  return [changes](RoleState& s) {
    for (const auto& c : changes) c(s);
  };
}
const Change kOnAir = [](RoleState& s) { s.role = Role::OnAir; };
// Touches the role only; a local stop stays set, as it does after `reconcile` has turned a stopped
// device to standby.
const Change kStandby = [](RoleState& s) { s.role = Role::Standby; };
const Change kStopped = [](RoleState& s) {
  s.local_stop = true;
  s.local_stop_reported = false;
};
const Change kStopReported = [](RoleState& s) {
  s.local_stop = true;
  s.local_stop_reported = true;
};
const Change kNoStop = [](RoleState& s) {
  s.local_stop = false;
  s.local_stop_reported = false;
};
// The default id matches that of `with_ack`, so the two belong to the same hand-over unless a row
// passes another id.
Change with_transition(TransitionState state, std::optional<TransitionPart> part,
                       std::string id = "t1") {
  return [=](RoleState& s) { s.transition = Transition{id, state, part}; };
}
Change with_ack(AckState state, std::string id = "t1") {
  return [=](RoleState& s) { s.transition_ack = TransitionAck{id, state}; };
}
const Change kNoTransition = [](RoleState& s) { s.transition.reset(); };
const Change kNoAck = [](RoleState& s) { s.transition_ack.reset(); };
Change with_commands(std::vector<std::string> ids) {
  return [=](RoleState& s) { s.executed_commands = ids; };
}

// The two wishes differ in role, gain and input, so a mix-up of old and new settings shows in the
// actions.
const Desired kWantOnAir{Role::OnAir, -3.0f, "mic"};
const Desired kWantStandby{Role::Standby, 2.5f, std::nullopt};

// The revisions every row starts from.
RoleState base(const Change& change) {
  // With 5 applied, revision 6 is new while 5 and 4 are old; with the counter at 3, a go-on-air
  // reply stamped 3 is current and one stamped 2 is stale. The role is left at its initial value,
  // which the rows take to be standby.
  RoleState s;
  s.desired_rev = 5;
  s.applied_rev = 5;
  s.local_action_seq = 3;
  change(s);
  return s;
}
// The trace of a handled revision: the wish and both revision numbers move together. It also fits
// a revision whose role change was ignored or refused, since those count as handled; a deferred
// one leaves all three alone.
Change took(const Desired& d, std::uint64_t rev) {
  return [=](RoleState& s) {
    s.desired = d;
    s.desired_rev = rev;
    s.applied_rev = rev;
  };
}

// Each accepted revision opens with these three actions, whatever happens to the role. For
// `kWantStandby` they read Persist, SetGain(2.5), SetInput(None).
Actions head(const Desired& d) { return {Persist{}, SetGain{d.gain_db}, SetInput{d.input_device}}; }
Actions operator+(Actions a, const Actions& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Flattens each entry to one line such as "INFO role: stopped locally: on-air revision ignored
// rev=6", so level, target, text and fields are checked in one comparison.
std::vector<std::string> lines(const Decision& d) {
  std::vector<std::string> out;
  for (const auto& e : d.logs) {
    std::string text = std::string(log::level_name(e.level)) + " " + e.target + ": " + e.message;
    for (const auto& f : e.fields) text += " " + f.name + "=" + f.value;
    out.push_back(text);
  }
  return out;
}

// Compares field by field, so a failure names the field that went wrong. A field added to the
// state needs a line here to be covered.
void expect_state(const RoleState& got, const RoleState& want) {
  EXPECT_EQ(got.role, want.role);
  EXPECT_EQ(got.local_stop, want.local_stop);
  EXPECT_EQ(got.local_stop_reported, want.local_stop_reported);
  EXPECT_EQ(got.desired, want.desired);
  EXPECT_EQ(got.desired_rev, want.desired_rev);
  EXPECT_EQ(got.applied_rev, want.applied_rev);
  EXPECT_EQ(got.executed_commands, want.executed_commands);
  EXPECT_EQ(got.transition, want.transition);
  EXPECT_EQ(got.transition_ack, want.transition_ack);
  EXPECT_EQ(got.local_action_seq, want.local_action_seq);
}

// Prints both lists in the debug form, since the order of the actions matters and is hard to see
// otherwise.
void expect_actions(const Actions& got, const Actions& want) {
  EXPECT_EQ(got, want) << "got " << debug_string(got) << "\nwant " << debug_string(want);
}

// The state is compared too, because `reconcile` may change the role: a stopped on-air device
// falls back to standby, while in the other rows the state must stay as it was.
TEST(RoleMachine, Reconcile) {
  struct Case {
    const char* name;
    Change before;
    Facts facts;
    Actions actions;
    // Applied to a copy of the prepared state, so it lists the differences and not the full
    // result.
    Change after;
  };
  // First row traced: the role is on air and a stop is set, so the first check turns the role to
  // standby, saves it and, as sinks run, stops them; the stop itself stays. The next row has no
  // sinks and gives the save alone. The rows with a transition differ only in its state and part
  // and show that just a released release or take starts with `take` true.
  const Case cases[] = {
      {"on air but stopped locally, sinks running",
       all({kOnAir, kStopReported}),
       kStreaming,
       {Persist{}, StopSinks{}},
       kStandby},
      {"on air but stopped locally, no sinks",
       all({kOnAir, kStopped}),
       kReady,
       {Persist{}},
       kStandby},
      {"on air without sinks starts them", kOnAir, kReady, {StartSinks{false}}, kSame},
      {"start during a released take",
       all({kOnAir, with_transition(TransitionState::Released, TransitionPart::Take)}),
       kReady,
       {StartSinks{true}},
       kSame},
      {"start during a released release",
       all({kOnAir, with_transition(TransitionState::Released, TransitionPart::Release)}),
       kReady,
       {StartSinks{true}},
       kSame},
      {"a released transition of another part is no take",
       all({kOnAir, with_transition(TransitionState::Released, TransitionPart::Other)}),
       kReady,
       {StartSinks{false}},
       kSame},
      {"a released transition without a part is no take",
       all({kOnAir, with_transition(TransitionState::Released, std::nullopt)}),
       kReady,
       {StartSinks{false}},
       kSame},
      {"a requested take is no take yet",
       all({kOnAir, with_transition(TransitionState::Requested, TransitionPart::Take)}),
       kReady,
       {StartSinks{false}},
       kSame},
      {"on air under maintenance waits", kOnAir, kMaintenance, {}, kSame},
      {"on air without what streaming needs waits", kOnAir, kIdle, {}, kSame},
      {"on air with sinks running", kOnAir, kStreaming, {}, kSame},
      {"a cached on-air role resumes despite a required update",
       kOnAir,
       kUpdate,
       {StartSinks{false}},
       kSame},
      {"standby with sinks running stops them", kStandby, kRunningNotReady, {StopSinks{}}, kSame},
      {"standby stopped locally with sinks running", kStopped, kStreaming, {StopSinks{}}, kSame},
      {"standby without sinks", kStandby, kReady, {}, kSame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base(c.before);
    // Copied before the event runs; after it, an unwanted change would be in both and go
    // unnoticed.
    auto want = s;
    c.after(want);
    expect_actions(s.reconcile(c.facts), c.actions);
    expect_state(s, want);
  }
}

TEST(RoleMachine, ApplyDesired) {
  struct Case {
    const char* name;
    Change before;
    std::uint64_t rev;
    Desired desired;
    Facts facts;
    Actions actions;
    Change after;
    // Empty unless given, so a row without this entry also asserts that nothing is logged.
    std::vector<std::string> logs = {};
  };
  const auto deferred = "INFO role: maintenance reservation held: on-air revision deferred rev=6";
  const auto ignored = "INFO role: stopped locally: on-air revision ignored rev=6";
  // On air with sinks running, then standby by revision 6: the opening three actions, then Persist
  // and StopSinks for the role change, then the closing Persist for the revision. If a requested
  // hand-over stands, HeartbeatNow comes before that last save. Under maintenance an on-air wish
  // has three outcomes: a streaming device takes it, a device with an unreported stop ignores it
  // but counts 6 as applied, and the others defer it with revision 5 still in place.
  const Case cases[] = {
      {"revision already applied", kStandby, 5, kWantOnAir, kReady, {}, kSame},
      {"older revision, whatever it asks", kOnAir, 4, kWantStandby, kStreaming, {}, kSame},
      {"standby while standby without sinks", kStandby, 6, kWantStandby, kReady,
       head(kWantStandby) + Actions{Persist{}}, took(kWantStandby, 6)},
      {"standby while on air stops", kOnAir, 6, kWantStandby, kStreaming,
       head(kWantStandby) + Actions{Persist{}, StopSinks{}, Persist{}},
       all({took(kWantStandby, 6), kStandby})},
      {"standby while standby with sinks running stops", kStandby, 6, kWantStandby,
       kRunningNotReady, head(kWantStandby) + Actions{Persist{}, StopSinks{}, Persist{}},
       took(kWantStandby, 6)},
      {"standby asked by a requested hand-over beats at once",
       all({kOnAir, with_transition(TransitionState::Requested, TransitionPart::Release)}), 6,
       kWantStandby, kStreaming,
       head(kWantStandby) + Actions{Persist{}, StopSinks{}, HeartbeatNow{}, Persist{}},
       all({took(kWantStandby, 6), kStandby})},
      {"standby during a released hand-over does not beat",
       all({kOnAir, with_transition(TransitionState::Released, TransitionPart::Release)}), 6,
       kWantStandby, kStreaming, head(kWantStandby) + Actions{Persist{}, StopSinks{}, Persist{}},
       all({took(kWantStandby, 6), kStandby})},
      {"standby under maintenance is not deferred", kOnAir, 6, kWantStandby, kStreamingMaintenance,
       head(kWantStandby) + Actions{Persist{}, StopSinks{}, Persist{}},
       all({took(kWantStandby, 6), kStandby})},
      {"on air while on air with sinks running", kOnAir, 6, kWantOnAir, kStreaming,
       head(kWantOnAir) + Actions{Persist{}}, took(kWantOnAir, 6)},
      {"on air from standby starts", kStandby, 6, kWantOnAir, kReady,
       head(kWantOnAir) + Actions{Persist{}, StartSinks{false}, Persist{}},
       all({took(kWantOnAir, 6), kOnAir})},
      {"on air during a released take starts with take",
       with_transition(TransitionState::Released, TransitionPart::Take), 6, kWantOnAir, kReady,
       head(kWantOnAir) + Actions{Persist{}, StartSinks{true}, Persist{}},
       all({took(kWantOnAir, 6), kOnAir})},
      {"on air without what streaming needs keeps the role for later", kStandby, 6, kWantOnAir,
       kIdle, head(kWantOnAir) + Actions{Persist{}, Persist{}}, all({took(kWantOnAir, 6), kOnAir})},
      {"on air while on air without sinks starts", kOnAir, 6, kWantOnAir, kReady,
       head(kWantOnAir) + Actions{Persist{}, StartSinks{false}, Persist{}}, took(kWantOnAir, 6)},
      {"on air while stopped locally, unreported: ignored, revision handled",
       kStopped,
       6,
       kWantOnAir,
       kReady,
       head(kWantOnAir) + Actions{Persist{}},
       took(kWantOnAir, 6),
       {ignored}},
      {"on air after the local stop was reported leaves the stop", kStopReported, 6, kWantOnAir,
       kReady, head(kWantOnAir) + Actions{Persist{}, StartSinks{false}, Persist{}},
       all({took(kWantOnAir, 6), kOnAir, kNoStop})},
      {"on air from standby refused by a required update", kStandby, 6, kWantOnAir, kUpdate,
       head(kWantOnAir) +
           Actions{Notice{api::CoreError(api::CoreError::Code::UpdateRequired)}, Persist{}},
       took(kWantOnAir, 6)},
      {"a required update keeps a reported local stop", kStopReported, 6, kWantOnAir, kUpdate,
       head(kWantOnAir) +
           Actions{Notice{api::CoreError(api::CoreError::Code::UpdateRequired)}, Persist{}},
       took(kWantOnAir, 6)},
      {"a required update does not stop an on-air role", kOnAir, 6, kWantOnAir, kUpdate,
       head(kWantOnAir) + Actions{Persist{}, StartSinks{false}, Persist{}}, took(kWantOnAir, 6)},
      {"on air under maintenance while standby is deferred",
       kStandby,
       6,
       kWantOnAir,
       kMaintenance,
       {},
       kSame,
       {deferred}},
      {"on air under maintenance while on air without sinks is deferred",
       kOnAir,
       6,
       kWantOnAir,
       kMaintenance,
       {},
       kSame,
       {deferred}},
      {"on air under maintenance while streaming is taken", kOnAir, 6, kWantOnAir,
       kStreamingMaintenance, head(kWantOnAir) + Actions{Persist{}}, took(kWantOnAir, 6)},
      {"on air under maintenance while stopped locally, unreported: ignored",
       kStopped,
       6,
       kWantOnAir,
       kMaintenance,
       head(kWantOnAir) + Actions{Persist{}},
       took(kWantOnAir, 6),
       {ignored}},
      {"on air under maintenance after a reported stop is deferred",
       kStopReported,
       6,
       kWantOnAir,
       kMaintenance,
       {},
       kSame,
       {deferred}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base(c.before);
    auto want = s;
    c.after(want);
    auto d = s.apply_desired(c.rev, c.desired, c.facts);
    expect_actions(d.actions, c.actions);
    EXPECT_EQ(lines(d), c.logs);
    expect_state(s, want);
  }
}

// Without arguments this is a reply that lists no commands, no hand-over and no wish, which is
// enough to clear a stored hand-over and empty the record of commands.
backend::HeartbeatReply reply(std::vector<Command> commands = {},
                              std::optional<Transition> transition = std::nullopt,
                              std::optional<Desired> desired = std::nullopt,
                              std::uint64_t desired_rev = 0) {
  backend::HeartbeatReply r;
  r.commands = std::move(commands);
  r.transition = std::move(transition);
  r.desired = std::move(desired);
  r.desired_rev = desired_rev;
  return r;
}

TEST(RoleMachine, OnHeartbeatReply) {
  struct Case {
    const char* name;
    Change before;
    backend::HeartbeatReply reply;
    // What the heartbeat had told the service, kept apart from the current state since the state
    // can have moved on by the time the reply arrives.
    HeartbeatSent sent;
    Facts facts;
    Actions actions;
    Change after;
    std::vector<std::string> logs = {};
  };
  // Reports revision 5 and no stop, so a reply to it cannot mark a stop as seen.
  const HeartbeatSent kPlain{.applied_rev = 5, .local_action_seq = 3};
  const HeartbeatSent kSentStop{.applied_rev = 5, .local_stop = true, .local_action_seq = 3};
  // The same report, but with a go-on-air request still open, which alone keeps the stop from
  // counting as seen.
  const HeartbeatSent kInflight{
      .applied_rev = 5, .local_stop = true, .go_on_air_inflight = true, .local_action_seq = 3};
  const Change kReported = [](RoleState& s) { s.local_stop_reported = true; };
  // Same id as the one `with_transition` and `with_ack` use by default, so a move from requested
  // to released keeps a held acknowledgement.
  const Transition kRequested{"t1", TransitionState::Requested, TransitionPart::Release};
  const Transition kReleased{"t1", TransitionState::Released, TransitionPart::Release};
  const Command kRestart{"c1", "restart"};
  // Pruning row traced: the record holds a, b, c and the reply lists c, d, a. First b is dropped,
  // leaving a, c; then d is new and goes to the end, giving a, c, d. Only d's restart is carried
  // out; the types of a and c are not looked at. In the row with a standby wish of revision 6, the
  // first Persist stems from the stop being marked as seen and the rest from the revision:
  // Persist, SetGain(2.5), SetInput(None), Persist.
  const Case cases[] = {
      {"an empty reply to an idle device", kSame, reply(), kPlain, kReady, {}, kSame},
      {"the service saw the local stop",
       kStopped,
       reply(),
       kSentStop,
       kReady,
       {Persist{}},
       kReported},
      {"seen beside a standby wish", kStopped, reply({}, {}, kWantStandby, 6), kSentStop, kReady,
       Actions{Persist{}} + head(kWantStandby) + Actions{Persist{}},
       all({kReported, took(kWantStandby, 6)})},
      {"seen beside the on-air wish it answered",
       kStopped,
       reply({}, {}, kWantOnAir, 5),
       kSentStop,
       kReady,
       {Persist{}},
       kReported},
      {"not seen while a newer on-air wish stands",
       kStopped,
       reply({}, {}, kWantOnAir, 6),
       kSentStop,
       kReady,
       head(kWantOnAir) + Actions{Persist{}},
       took(kWantOnAir, 6),
       {"INFO role: stopped locally: on-air revision ignored rev=6"}},
      {"not seen while a go-on-air request is out",
       kStopped,
       reply(),
       kInflight,
       kReady,
       {},
       kSame},
      {"not seen when the stop was not reported yet", kStopped, reply(), kPlain, kReady, {}, kSame},
      {"already reported", kStopReported, reply(), kSentStop, kReady, {}, kSame},
      {"a requested hand-over is kept",
       kSame,
       reply({}, kRequested),
       kPlain,
       kReady,
       {Persist{}},
       with_transition(TransitionState::Requested, TransitionPart::Release)},
      {"the same hand-over again changes nothing",
       with_transition(TransitionState::Requested, TransitionPart::Release),
       reply({}, kRequested),
       kPlain,
       kReady,
       {},
       kSame},
      {"the hand-over moves on to released",
       all({with_transition(TransitionState::Requested, TransitionPart::Release),
            with_ack(AckState::Released)}),
       reply({}, kReleased),
       kPlain,
       kReady,
       {Persist{}},
       with_transition(TransitionState::Released, TransitionPart::Release)},
      {"a completed hand-over clears it and the acknowledgement",
       all({with_transition(TransitionState::Released, TransitionPart::Take),
            with_ack(AckState::Connected)}),
       reply({}, Transition{"t1", TransitionState::Completed, TransitionPart::Take}),
       kPlain,
       kStreaming,
       {Persist{}},
       all({kNoTransition, kNoAck})},
      {"a reply without a hand-over clears it",
       all({with_transition(TransitionState::Requested, TransitionPart::Release),
            with_ack(AckState::Released)}),
       reply(),
       kPlain,
       kReady,
       {Persist{}},
       all({kNoTransition, kNoAck})},
      {"another hand-over drops the acknowledgement of the old one",
       all({with_transition(TransitionState::Released, TransitionPart::Take),
            with_ack(AckState::Connected)}),
       reply({}, Transition{"t2", TransitionState::Requested, TransitionPart::Release}),
       kPlain,
       kStreaming,
       {Persist{}},
       all({with_transition(TransitionState::Requested, TransitionPart::Release, "t2"), kNoAck})},
      {"a hand-over that no longer concerns this device drops the acknowledgement",
       all({with_transition(TransitionState::Released, TransitionPart::Take),
            with_ack(AckState::Connected)}),
       reply({}, Transition{"t1", TransitionState::Released, TransitionPart::Other}),
       kPlain,
       kStreaming,
       {Persist{}},
       all({with_transition(TransitionState::Released, TransitionPart::Other), kNoAck})},
      {"an acknowledgement without its transition is dropped",
       with_ack(AckState::Released),
       reply(),
       kPlain,
       kReady,
       {Persist{}},
       kNoAck},
      {"a new restart command",
       kSame,
       reply({kRestart}),
       kPlain,
       kStreaming,
       {Persist{}, Restart{}},
       with_commands({"c1"})},
      {"the same restart in the next reply",
       with_commands({"c1"}),
       reply({kRestart}),
       kPlain,
       kStreaming,
       {},
       kSame},
      {"a command no longer listed is forgotten",
       with_commands({"c1"}),
       reply({{"c2", "restart"}}),
       kPlain,
       kStreaming,
       {Persist{}, Restart{}},
       with_commands({"c2"})},
      {"an empty command list empties the record",
       with_commands({"c1", "c2"}),
       reply(),
       kPlain,
       kStreaming,
       {Persist{}},
       with_commands({})},
      {"pruning keeps the recorded order, new ids follow in reply order",
       with_commands({"a", "b", "c"}),
       reply({{"c", "x"}, {"d", "restart"}, {"a", "x"}}),
       kPlain,
       kStreaming,
       {Persist{}, Restart{}},
       with_commands({"a", "c", "d"})},
      {"one id listed twice is carried out once",
       kSame,
       reply({kRestart, kRestart}),
       kPlain,
       kStreaming,
       {Persist{}, Restart{}},
       with_commands({"c1"})},
      {"an unknown command is recorded and warned about",
       kSame,
       reply({{"c9", "flush\nnow"}}),
       kPlain,
       kStreaming,
       {Persist{}},
       with_commands({"c9"}),
       {"WARN role: unknown command ignored command=flush\\nnow"}},
      {"commands come before the desired state", kSame,
       reply({kRestart}, std::nullopt, kWantOnAir, 6), kPlain, kReady,
       Actions{Persist{}, Restart{}} + head(kWantOnAir) +
           Actions{Persist{}, StartSinks{false}, Persist{}},
       all({with_commands({"c1"}), took(kWantOnAir, 6), kOnAir})},
      {"a desired state of a released take starts with take", kSame,
       reply({}, Transition{"t1", TransitionState::Released, TransitionPart::Take}, kWantOnAir, 6),
       kPlain, kReady,
       Actions{Persist{}} + head(kWantOnAir) + Actions{Persist{}, StartSinks{true}, Persist{}},
       all({with_transition(TransitionState::Released, TransitionPart::Take), took(kWantOnAir, 6),
            kOnAir})},
      {"a deferred desired state under maintenance",
       kSame,
       reply({}, {}, kWantOnAir, 6),
       kPlain,
       kMaintenance,
       {},
       kSame,
       {"INFO role: maintenance reservation held: on-air revision deferred rev=6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base(c.before);
    auto want = s;
    c.after(want);
    // One call covers the stop, hand-over, commands and desired state, so the order of the actions
    // between these parts is checked as well: the save first, a restart next, the desired state
    // last.
    auto d = s.on_heartbeat_reply(c.reply, c.sent, c.facts);
    expect_actions(d.actions, c.actions);
    EXPECT_EQ(lines(d), c.logs);
    // The hand-over and the command ids live in the state; the actions show a change to them only
    // as a Persist.
    expect_state(s, want);
  }
}

TEST(RoleMachine, OnGoOnAirOk) {
  struct Case {
    const char* name;
    Change before;
    // Compared with the action counter, which is 3 in the base state.
    std::uint64_t stamp;
    // False still lifts the local stop and asks for a heartbeat; just the role and the start
    // depend on it.
    bool granted;
    Facts facts;
    Actions actions;
    Change after;
    std::vector<std::string> logs = {};
  };
  // Granted while ready, step by step: Persist for the lifted stop, Persist for the role,
  // StartSinks, then HeartbeatNow. Without what streaming needs, StartSinks is missing but the
  // role is still on air; under maintenance, or when already streaming, the role part falls away
  // and Persist and HeartbeatNow remain. The stale row sends 2 against 3 and must leave even the
  // local stop in place.
  const Case cases[] = {
      {"a reply overtaken by a local action",
       kStopped,
       2,
       true,
       kReady,
       {},
       kSame,
       {"INFO role: go-on-air reply superseded by a newer local action: ignored"}},
      {"granted: on air and started",
       kSame,
       3,
       true,
       kReady,
       {Persist{}, Persist{}, StartSinks{false}, HeartbeatNow{}},
       kOnAir},
      {"granted during a released take: never a take",
       with_transition(TransitionState::Released, TransitionPart::Take),
       3,
       true,
       kReady,
       {Persist{}, Persist{}, StartSinks{false}, HeartbeatNow{}},
       kOnAir},
      {"granted without what streaming needs",
       kSame,
       3,
       true,
       kIdle,
       {Persist{}, Persist{}, HeartbeatNow{}},
       kOnAir},
      {"granted under maintenance stays standby",
       kSame,
       3,
       true,
       kMaintenance,
       {Persist{}, HeartbeatNow{}},
       kSame},
      {"granted while already streaming",
       kOnAir,
       3,
       true,
       kStreaming,
       {Persist{}, HeartbeatNow{}},
       kSame},
      {"granted after a local stop leaves it",
       kStopReported,
       3,
       true,
       kReady,
       {Persist{}, Persist{}, StartSinks{false}, HeartbeatNow{}},
       all({kNoStop, kOnAir})},
      {"not granted still leaves the local stop",
       kStopped,
       3,
       false,
       kReady,
       {Persist{}, HeartbeatNow{}},
       kNoStop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base(c.before);
    auto want = s;
    c.after(want);
    auto d = s.on_go_on_air_ok(c.stamp, c.granted, c.facts);
    expect_actions(d.actions, c.actions);
    EXPECT_EQ(lines(d), c.logs);
    expect_state(s, want);
  }
}

TEST(RoleMachine, RefreshAck) {
  struct Case {
    const char* name;
    Change before;
    Facts facts;
    bool changed;
    Change after;
  };
  const auto requested_release =
      with_transition(TransitionState::Requested, TransitionPart::Release);
  const auto released_take = with_transition(TransitionState::Released, TransitionPart::Take);
  const auto released_release = with_transition(TransitionState::Released, TransitionPart::Release);
  // The role is standby and no sink runs, so the unsaved role alone stands in the way of
  // "released".
  constexpr Facts kUnsaved{.role_unsaved = true};
  // One connected sink and an unsaved role: "connected" does not wait for the save, unlike
  // "released".
  constexpr Facts kConnectedUnsaved{
      .connected_sinks = 1, .sinks_running = true, .role_unsaved = true};
  // Sinks started but none connected yet; starting alone must not confirm a take.
  constexpr Facts kRunningUnconnected{.sinks_running = true, .can_stream = true};
  // Among the outcomes, a new acknowledgement replaces what is held, a held one stays although its
  // condition no longer applies, or a held one is dropped. Example for the last: the hand-over is
  // t1 and the acknowledgement carries t0; on standby with a released take nothing new is wanted
  // and the ids differ, so it is cleared and true is returned. If the same t0 is held with a
  // requested release and a saved standby role, a "released" for t1 takes its place instead.
  const Case cases[] = {
      {"nothing to acknowledge", kSame, kReady, false, kSame},
      {"released once the standby role is saved and no sink runs", requested_release, kReady, true,
       with_ack(AckState::Released)},
      {"not released while the standby role is unsaved", requested_release, kUnsaved, false, kSame},
      {"not released while a sink runs", requested_release, kRunningNotReady, false, kSame},
      {"not released while on air", all({requested_release, kOnAir}), kReady, false, kSame},
      {"a requested take gives nothing",
       with_transition(TransitionState::Requested, TransitionPart::Take), kReady, false, kSame},
      {"released already held", all({requested_release, with_ack(AckState::Released)}), kReady,
       false, kSame},
      {"released withdrawn while the role is unsaved",
       all({requested_release, with_ack(AckState::Released)}), kUnsaved, true, kNoAck},
      {"released replaces the acknowledgement of another hand-over",
       all({requested_release, with_ack(AckState::Connected, "t0")}), kReady, true,
       with_ack(AckState::Released)},
      {"connected once a sink is connected", all({released_take, kOnAir}), kStreaming, true,
       with_ack(AckState::Connected)},
      {"connected also for the releasing part", all({released_release, kOnAir}), kStreaming, true,
       with_ack(AckState::Connected)},
      {"connected even while the role is unsaved", all({released_take, kOnAir}), kConnectedUnsaved,
       true, with_ack(AckState::Connected)},
      {"not connected before a sink connects", all({released_take, kOnAir}), kRunningUnconnected,
       false, kSame},
      {"not connected under maintenance", all({released_take, kOnAir}), kStreamingMaintenance,
       false, kSame},
      {"not connected while standby", released_take, kStreaming, false, kSame},
      {"connected replaces released", all({released_take, kOnAir, with_ack(AckState::Released)}),
       kStreaming, true, with_ack(AckState::Connected)},
      {"the releasing device keeps released when the hand-over moves on",
       all({released_release, with_ack(AckState::Released)}), kReady, false, kSame},
      {"connected is kept when the sink drops",
       all({released_take, kOnAir, with_ack(AckState::Connected)}), kRunningUnconnected, false,
       kSame},
      {"connected is kept while the role is unsaved",
       all({released_take, with_ack(AckState::Connected)}), kUnsaved, false, kSame},
      {"an acknowledgement of another hand-over is dropped",
       all({released_take, with_ack(AckState::Connected, "t0")}), kReady, true, kNoAck},
      {"an acknowledgement without a transition is dropped", with_ack(AckState::Released), kReady,
       true, kNoAck},
      {"an acknowledgement of a part that is not ours is dropped",
       all({with_transition(TransitionState::Released, TransitionPart::Other),
            with_ack(AckState::Connected)}),
       kReady, true, kNoAck},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base(c.before);
    auto want = s;
    c.after(want);
    EXPECT_EQ(s.refresh_ack(c.facts), c.changed);
    expect_state(s, want);
  }
}

TEST(RoleMachine, LocalStopAndNewDevice) {
  struct Case {
    const char* name;
    Change before;
    // Wraps a member call, so that events of different return types fit one table.
    std::function<Actions(RoleState&)> event;
    Actions actions;
    Change after;
  };
  const auto stop = [](RoleState& s) { return s.on_local_stop(); };
  const auto reset = [](RoleState& s) {
    s.reset_for_new_device();
    return Actions{};
  };
  const Change raised = [](RoleState& s) { ++s.local_action_seq; };
  // Fills the role, both stop flags, the wish with revision 9, the commands, the hand-over and the
  // acknowledgement, so that anything the reset fails to clear shows up.
  const Change everything = all({kOnAir, kStopReported, took(kWantOnAir, 9), with_commands({"c1"}),
                                 with_transition(TransitionState::Released, TransitionPart::Take),
                                 with_ack(AckState::Connected)});
  // The second stop starts from one already reported and must end unreported, with the counter
  // raised again, so the service is told anew.
  const Case cases[] = {
      {"local stop while on air",
       kOnAir,
       stop,
       {Persist{}, StopSinks{}, HeartbeatNow{}},
       all({kStandby, kStopped, raised})},
      {"a second local stop must be reported anew",
       kStopReported,
       stop,
       {Persist{}, StopSinks{}, HeartbeatNow{}},
       all({kStopped, raised})},
      {"a new device forgets everything but counts the action",
       everything,
       reset,
       {},
       [](RoleState& s) {
         // Starts from a fresh state and not from the base, so the prepared revisions must be gone
         // as well; the counter alone carries over, as 3 + 1.
         s = RoleState{};
         s.local_action_seq = 4;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = base(c.before);
    auto want = s;
    c.after(want);
    expect_actions(c.event(s), c.actions);
    expect_state(s, want);
  }
}

}  // namespace
}  // namespace korvale::role
