/*
 * Runs one table of engine states through the four queries of State and compares blocker, error,
 * busy flag and role with what each row expects. A row starts from a fresh base state and applies
 * one small change, so rows do not affect each other. Many rows set two reasons at once, which
 * pins the order in which the blockers are tested. The last check demands that the rows together
 * produce each named blocker.
 */
#include "core/engine/kernel/state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace korvale::engine {
namespace {

using api::Blocker;
using api::CoreError;
using api::Role;
using api::TransitionPart;
using api::TransitionState;
using Code = CoreError::Code;

// The rows vary only the format and the supported flag, the two properties that decide here
// whether a stream can be sent; the other values are filler.
backend::StreamWire stream(std::string format, bool supported = true) {
  return {.id = 7,
          .name = "Main",
          .mount = "/live",
          .bitrate = 128,
          .format = std::move(format),
          .supported = supported};
}

api::ServerProfile profile(std::string format, bool enabled = true) {
  api::ServerProfile p;
  // The id is built before the format is moved away below; after that move the parameter may no
  // longer hold its text. For "mp3" the id is "p-mp3".
  p.id = "p-" + format;
  p.name = "Own server";
  p.host = "radio.example";
  p.mount = "/live";
  p.format = std::move(format);
  p.enabled = enabled;
  return p;
}

// Logged in, configured with one MP3 stream on one target, service reachable: free to go on air.
State cloud() {
  // The mode stays unset. State::standalone() is then false, so a device that has not chosen a
  // mode is judged by the cloud rules.
  State s;
  s.token = "device-token";
  s.source_password = "source-secret";
  s.backend.reachable = true;
  s.persisted.device_id = "device-1";
  backend::DeviceConfig config;
  config.config_version = "v1";
  config.streams = {stream("mp3")};
  config.targets = {{.name = "master", .host = "stream.example", .port = 8000}};
  s.persisted.config = config;
  return s;
}

// Standalone mode with one enabled MP3 profile: free to go on air.
State standalone() {
  State s;
  // No token, device id or configuration is set. Going on air thus depends on the profile alone,
  // and send_blocker reports NoConfig in each row built on this state.
  s.persisted.mode = api::Mode::Standalone;
  s.persisted.profiles = {profile("mp3")};
  return s;
}

// Replaces the whole transition. An empty part stands for a hand-over in which the service named
// no part for this device.
void handover(State& s, TransitionState state, std::optional<TransitionPart> part) {
  s.persisted.role_state.transition = backend::Transition{"t-1", state, part};
}

// Sets both fields because go_on_air_blocker needs both; a row that clears only the reachable flag
// expects no blocker.
void unreachable(State& s) {
  s.backend.reachable = false;
  // The blocker check looks only at whether a time is present, so its value does not matter.
  s.backend.unreachable_since = "2024-05-01T10:00:00Z";
}

// The error a refused go-on-air returns: its code, display text and detail.
struct Err {
  Code code;
  std::string_view text;
  std::optional<std::string_view> detail;
};

// Empty braces mean that the error has no detail at all. These constants have to stand above
// kCases, which copies them into its rows.
const Err kNotLoggedIn{Code::NotLoggedIn, "not logged in", {}};
const Err kAlreadyOnAir{Code::AlreadyOnAir, "this device is already on air", {}};
const Err kMaintenance{Code::Maintenance, "an update is being installed", {}};
const Err kRevoked{Code::DeviceRevoked, "this device was revoked", {}};
const Err kUpdate{Code::UpdateRequired, "a newer version of the app is required to go on air", {}};
const Err kHandover{Code::TransitionInProgress, "a transition is already in progress", {}};
const Err kNotEnabled{
    Code::BroadcasterNotEnabled, "the broadcaster is not enabled for this radio yet", {}};
const Err kPassword{Code::SourcePasswordUnavailable,
                    "this radio's source password must be renewed by Korvale first",
                    {}};
const Err kNoConfig{Code::NoConfig, "Korvale has not sent the streaming configuration yet", {}};
const Err kNoStreams{Code::NoStreams, "this radio has no stream set up for the Dudezodazoz", {}};
const Err kNoProfiles{Code::NoProfiles, "no server is set up to stream to", {}};
// The detail is present but empty, which differs from the absent detail of the errors above. It is
// expected when no transport failure supplies a text to put after the colon.
const Err kUnreachableBare{Code::BackendUnreachable, "backend unreachable: ", ""};

// One row of the table. The go-on-air blocker and the error are either both set or both empty,
// which the test asserts before it reads the error.
struct Case {
  std::string_view name;
  // Plain function pointers suffice because the lambdas in the table capture nothing and therefore
  // convert to them.
  State (*base)();
  void (*change)(State&);
  std::optional<Blocker> go_on_air;
  std::optional<Err> error;  // blocker_error of go_on_air
  std::optional<Blocker> send;
  bool busy;
  Role role;
};

// The unary plus turns the lambda into a function pointer, the type that the change field holds.
constexpr auto kNothing = +[](State&) {};
constexpr std::nullopt_t kNone = std::nullopt;  // no blocker, no error

const Case kCases[] = {
    {"fresh engine that never logged in", [] { return State{}; }, kNothing, Blocker::NotLoggedIn,
     kNotLoggedIn, Blocker::NoConfig, false, Role::Standby},

    // Cloud mode; a mode not chosen yet follows the same rules.
    {"cloud, ready, no mode chosen", cloud, kNothing, kNone, kNone, kNone, false, Role::Standby},
    {"cloud, ready, mode chosen", cloud, [](State& s) { s.persisted.mode = api::Mode::Korvale; },
     kNone, kNone, kNone, false, Role::Standby},
    {"token missing from the keychain", cloud, [](State& s) { s.token.reset(); },
     Blocker::NotLoggedIn, kNotLoggedIn, kNone, false, Role::Standby},
    {"no device id", cloud, [](State& s) { s.persisted.device_id.reset(); }, Blocker::NotLoggedIn,
     kNotLoggedIn, kNone, false, Role::Standby},
    {"logged out beats on air", cloud,
     [](State& s) {
       // Neither role() nor busy() looks at the login, so this row expects OnAir and busy although
       // the blocker is NotLoggedIn.
       s.token.reset();
       s.persisted.role_state.role = Role::OnAir;
     },
     Blocker::NotLoggedIn, kNotLoggedIn, kNone, true, Role::OnAir},
    {"on air even while the service is unreachable", cloud,
     [](State& s) {
       // The role is tested before reachability. The send check does not read reachability either,
       // so an on-air device is not told to stop sending when the service drops out.
       s.persisted.role_state.role = Role::OnAir;
       unreachable(s);
     },
     Blocker::AlreadyOnAir, kAlreadyOnAir, kNone, true, Role::OnAir},
    {"on air without a configuration", cloud,
     [](State& s) {
       // Here the two checks part: going on air stops at the role and never asks about the
       // configuration, while the send check finds it missing.
       s.persisted.role_state.role = Role::OnAir;
       s.persisted.config.reset();
     },
     Blocker::AlreadyOnAir, kAlreadyOnAir, Blocker::NoConfig, true, Role::OnAir},
    {"on air beats maintenance", cloud,
     [](State& s) {
       // The reservation does not make a device busy by itself; busy is true here because of the
       // role.
       s.persisted.role_state.role = Role::OnAir;
       s.maintenance = true;
     },
     Blocker::AlreadyOnAir, kAlreadyOnAir, kNone, true, Role::OnAir},
    {"maintenance beats revoked", cloud,
     [](State& s) {
       // This row and the next two each set two neighbouring reasons of the chain, so swapping
       // their tests in go_on_air_blocker would fail here.
       s.maintenance = true;
       s.backend.revoked = true;
     },
     Blocker::Maintenance, kMaintenance, kNone, false, Role::Standby},
    {"revoked beats update required", cloud,
     [](State& s) {
       s.backend.revoked = true;
       s.update_required = true;
     },
     Blocker::DeviceRevoked, kRevoked, kNone, false, Role::Standby},
    {"update required beats a hand-over", cloud,
     [](State& s) {
       // The reported blocker hides the hand-over, yet busy() asks about it separately and stays
       // true.
       s.update_required = true;
       handover(s, TransitionState::Requested, TransitionPart::Take);
     },
     Blocker::UpdateRequired, kUpdate, kNone, true, Role::Standby},
    {"hand-over requested, this device takes", cloud,
     [](State& s) { handover(s, TransitionState::Requested, TransitionPart::Take); },
     Blocker::TransitionInProgress, kHandover, kNone, true, Role::Standby},
    {"hand-over released, this device releases", cloud,
     [](State& s) { handover(s, TransitionState::Released, TransitionPart::Release); },
     Blocker::TransitionInProgress, kHandover, kNone, true, Role::Standby},
    {"hand-over beats unreachable", cloud,
     [](State& s) {
       // The rows above show that taking and releasing both count as a part in a hand-over; this
       // one adds that the hand-over is reported before the lost connection.
       handover(s, TransitionState::Requested, TransitionPart::Release);
       unreachable(s);
     },
     Blocker::TransitionInProgress, kHandover, kNone, true, Role::Standby},
    {"hand-over between other devices", cloud,
     [](State& s) { handover(s, TransitionState::Requested, TransitionPart::Other); }, kNone, kNone,
     kNone, false, Role::Standby},
    {"hand-over without a part for this device", cloud,
     [](State& s) { handover(s, TransitionState::Released, std::nullopt); }, kNone, kNone, kNone,
     false, Role::Standby},
    {"hand-over completed", cloud,
     [](State& s) { handover(s, TransitionState::Completed, TransitionPart::Take); }, kNone, kNone,
     kNone, false, Role::Standby},
    {"unreachable since a transport failure", cloud,
     [](State& s) {
       // The detail of the last error ends up in the display text: "backend unreachable: "
       // followed by "connection refused".
       unreachable(s);
       s.backend.last_error = CoreError(Code::BackendUnreachable, "connection refused");
     },
     Blocker::BackendUnreachable,
     Err{Code::BackendUnreachable, "backend unreachable: connection refused", "connection refused"},
     kNone, false, Role::Standby},
    {"unreachable, the last error of another kind", cloud,
     [](State& s) {
       // An error of another kind does not explain the lost connection, so "HTTP 500" must not
       // show up in the text and the detail is empty.
       unreachable(s);
       s.backend.last_error = CoreError(Code::Backend, "HTTP 500");
     },
     Blocker::BackendUnreachable, kUnreachableBare, kNone, false, Role::Standby},
    {"not reachable yet, no failure recorded", cloud, [](State& s) { s.backend.reachable = false; },
     kNone, kNone, kNone, false, Role::Standby},
    {"unreachable beats a missing configuration", cloud,
     [](State& s) {
       // With no last error the text is the bare one as well. The send check still reports the
       // configuration, since it skips reachability.
       unreachable(s);
       s.persisted.config.reset();
     },
     Blocker::BackendUnreachable, kUnreachableBare, Blocker::NoConfig, false, Role::Standby},

    // What keeps an on-air device from sending.
    {"broadcaster not enabled", cloud,
     [](State& s) { s.backend.last_error = CoreError(Code::BroadcasterNotEnabled); },
     Blocker::BroadcasterNotEnabled, kNotEnabled, Blocker::BroadcasterNotEnabled, false,
     Role::Standby},
    {"not enabled beats a missing configuration", cloud,
     [](State& s) {
       // send_blocker looks at this error before it touches the configuration, so the missing
       // configuration is not what the user is told about.
       s.backend.last_error = CoreError(Code::BroadcasterNotEnabled);
       s.persisted.config.reset();
     },
     Blocker::BroadcasterNotEnabled, kNotEnabled, Blocker::BroadcasterNotEnabled, false,
     Role::Standby},
    {"no configuration", cloud, [](State& s) { s.persisted.config.reset(); }, Blocker::NoConfig,
     kNoConfig, Blocker::NoConfig, false, Role::Standby},
    {"no configuration, the fetch failed otherwise", cloud,
     [](State& s) {
       // Of the fetch errors only SourcePasswordUnavailable changes the blocker; any other leaves
       // it at NoConfig.
       s.persisted.config.reset();
       s.config_error = CoreError(Code::Backend, "HTTP 500");
     },
     Blocker::NoConfig, kNoConfig, Blocker::NoConfig, false, Role::Standby},
    {"no configuration, the service withholds the password", cloud,
     [](State& s) {
       // The missing configuration leads into the branch, and the code of the fetch error then
       // picks the more precise reason.
       s.persisted.config.reset();
       s.config_error = CoreError(Code::SourcePasswordUnavailable);
     },
     Blocker::SourcePasswordUnavailable, kPassword, Blocker::SourcePasswordUnavailable, false,
     Role::Standby},
    {"no source password", cloud, [](State& s) { s.source_password.reset(); }, Blocker::NoConfig,
     kNoConfig, Blocker::NoConfig, false, Role::Standby},
    {"channel change in flight", cloud, [](State& s) { s.channel_switching = true; },
     Blocker::NoConfig, kNoConfig, Blocker::NoConfig, false, Role::Standby},
    {"channel change in flight, the password withheld", cloud,
     [](State& s) {
       // Configuration and password are still present here. The pending switch alone makes them
       // unusable, and the fetch error again picks the reason.
       s.channel_switching = true;
       s.config_error = CoreError(Code::SourcePasswordUnavailable);
     },
     Blocker::SourcePasswordUnavailable, kPassword, Blocker::SourcePasswordUnavailable, false,
     Role::Standby},
    {"requested channel not confirmed", cloud,
     [](State& s) { s.persisted.channel_pending = "news"; }, Blocker::NoConfig, kNoConfig,
     Blocker::NoConfig, false, Role::Standby},
    {"configuration stale", cloud, [](State& s) { s.config_stale = true; }, Blocker::NoConfig,
     kNoConfig, Blocker::NoConfig, false, Role::Standby},
    {"channel change beats missing streams", cloud,
     [](State& s) {
       // The old streams say nothing about the new channel, so the switch is tested before the
       // stream list is.
       s.channel_switching = true;
       s.persisted.config->streams.clear();
     },
     Blocker::NoConfig, kNoConfig, Blocker::NoConfig, false, Role::Standby},
    {"a withheld password no longer matters once configured", cloud,
     [](State& s) { s.config_error = CoreError(Code::SourcePasswordUnavailable); }, kNone, kNone,
     kNone, false, Role::Standby},
    {"configuration without targets", cloud, [](State& s) { s.persisted.config->targets.clear(); },
     Blocker::NoStreams, kNoStreams, Blocker::NoStreams, false, Role::Standby},
    {"configuration without streams", cloud, [](State& s) { s.persisted.config->streams.clear(); },
     Blocker::NoStreams, kNoStreams, Blocker::NoStreams, false, Role::Standby},
    {"only an unsupported mp3 stream", cloud,
     [](State& s) { s.persisted.config->streams = {stream("mp3", false)}; }, Blocker::NoStreams,
     kNoStreams, Blocker::NoStreams, false, Role::Standby},
    {"only streams of other formats", cloud,
     [](State& s) {
       // Targets and streams are both non-empty, so this row gets past the test for empty lists
       // and fails because no stream can be sent.
       s.persisted.config->streams = {stream("aac"), stream("ogg")};
     },
     Blocker::NoStreams, kNoStreams, Blocker::NoStreams, false, Role::Standby},
    {"one stream is MP3 in capitals", cloud,
     [](State& s) {
       // The format is compared without regard to case, and one sendable stream among others is
       // enough.
       s.persisted.config->streams = {stream("aac"), stream("MP3")};
     },
     kNone, kNone, kNone, false, Role::Standby},

    // Standalone mode: the cloud rules do not apply; send_blocker still judges the cloud state.
    {"standalone, ready", standalone, kNothing, kNone, kNone, Blocker::NoConfig, false,
     Role::Standby},
    {"standalone on air", standalone, [](State& s) { s.persisted.standalone.on_air = true; },
     Blocker::AlreadyOnAir, kAlreadyOnAir, Blocker::NoConfig, true, Role::OnAir},
    {"standalone on air beats maintenance", standalone,
     [](State& s) {
       // The standalone branch has tests of its own, so the order of on air and maintenance is
       // pinned a second time.
       s.persisted.standalone.on_air = true;
       s.maintenance = true;
     },
     Blocker::AlreadyOnAir, kAlreadyOnAir, Blocker::NoConfig, true, Role::OnAir},
    {"standalone maintenance", standalone, [](State& s) { s.maintenance = true; },
     Blocker::Maintenance, kMaintenance, Blocker::NoConfig, false, Role::Standby},
    {"maintenance beats no profiles", standalone,
     [](State& s) {
       // Without the reservation the empty profile list would give NoProfiles, as the row below
       // shows.
       s.maintenance = true;
       s.persisted.profiles.clear();
     },
     Blocker::Maintenance, kMaintenance, Blocker::NoConfig, false, Role::Standby},
    {"no profiles", standalone, [](State& s) { s.persisted.profiles.clear(); }, Blocker::NoProfiles,
     kNoProfiles, Blocker::NoConfig, false, Role::Standby},
    {"only disabled profiles", standalone,
     [](State& s) { s.persisted.profiles = {profile("mp3", false)}; }, Blocker::NoProfiles,
     kNoProfiles, Blocker::NoConfig, false, Role::Standby},
    {"one disabled, one enabled MP3 in capitals", standalone,
     [](State& s) {
       // The disabled profile is passed over and the other one, in capitals, is enough.
       s.persisted.profiles = {profile("mp3", false), profile("MP3")};
     },
     kNone, kNone, Blocker::NoConfig, false, Role::Standby},
    {"enabled profiles of other formats", standalone,
     [](State& s) {
       // The leading space is deliberate: the format is not trimmed, so " mp3" does not count as
       // MP3.
       s.persisted.profiles = {profile("ogg"), profile(" mp3")};
     },
     Blocker::NoProfiles, kNoProfiles, Blocker::NoConfig, false, Role::Standby},
    {"standalone ignores the cloud role and service", standalone,
     [](State& s) {
       // Each of these would block or change the role in cloud mode. The standalone branch returns
       // before it reads them, and role() and busy() use the standalone flag instead.
       s.persisted.role_state.role = Role::OnAir;
       s.backend.revoked = true;
       s.update_required = true;
       handover(s, TransitionState::Requested, TransitionPart::Take);
     },
     kNone, kNone, Blocker::NoConfig, false, Role::Standby},
};

// Goes through the rows in a single test, so that the blockers met on the way can be collected and
// counted at the end.
TEST(Blockers, OfEveryCase) {
  std::set<Blocker> seen;
  for (const auto& c : kCases) {
    // Adds the row's name to each failure inside the loop body; without it a failed comparison
    // would not tell which row it belongs to.
    SCOPED_TRACE(c.name);
    State s = c.base();
    c.change(s);
    EXPECT_EQ(s.go_on_air_blocker(), c.go_on_air);
    EXPECT_EQ(s.send_blocker(), c.send);
    EXPECT_EQ(s.busy(), c.busy);
    EXPECT_EQ(s.role(), c.role);
    // An ASSERT ends the whole test, unlike the EXPECT lines above. It guards the reads of c.error
    // below, which would be undefined on an empty optional.
    ASSERT_EQ(c.go_on_air.has_value(), c.error.has_value());
    // A row without a blocker has no error to compare and adds nothing to the set.
    if (!c.go_on_air) continue;
    seen.insert(*c.go_on_air);
    const CoreError error = s.blocker_error(*c.go_on_air);
    EXPECT_EQ(error.code(), c.error->code);
    EXPECT_EQ(api::to_string(error), c.error->text);
    EXPECT_EQ(error.detail(), c.error->detail);
  }
  // Repeated blockers count once in the set. The rows yield twelve different ones, so a new
  // blocker that gets a name but no row makes the sizes differ.
  EXPECT_EQ(seen.size(), api::json_names(Blocker{}).size()) << "every blocker has a case";
}

}  // namespace
}  // namespace korvale::engine
