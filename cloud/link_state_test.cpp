/*
 * Checks the link's decisions and queries with tables of inputs and complete expected results.
 * Nothing here touches a file, a keychain or the network: states, events and times are plain
 * values passed straight to the functions. A LinkStep compares its next state and its whole action
 * list, so a missing, extra or reordered action fails the row.
 */
#include "cloud/link_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using Code = CloudError::Code;
using Failure = ForgetFile::Failure;
using Why = FlowEnded::Why;

// The tables give their times as offsets from this fixed instant, so no result depends on when the
// tests run.
constexpr SteadyTime kT0{std::chrono::seconds(1000)};

// Fields not set here keep their defaults. The due and wake queries read only next_poll and
// expires, which is why just those two are parameters.
Linking flow_at(SteadyTime next_poll, SteadyTime expires) {
  Linking f;
  f.device_code = "dc";
  f.user_code = "WXYZ";
  f.next_poll = next_poll;
  f.expires = expires;
  f.interval = 5s;
  return f;
}

// Not yet due at kT0: the first poll comes after 5 s and the code ends after 900 s.
const Linking kFlow = flow_at(kT0 + 5s, kT0 + 900s);

TEST(LinkState, OpenFromTheStoredStateAndTheToken) {
  struct Case {
    const char* name;
    Persisted stored;
    Kr token;
    LinkStep expected;
  };
  // The token matters in two ways: for a linked file each lookup result leads to a different
  // state, while for the other stored states it only decides whether a stale token is removed. A
  // silent keychain then adds no action, as no token was seen.
  const Case cases[] = {
      {"linked, token found", Persisted::linked, Kr::found("t"), {Active{"t"}, {}}},
      {"linked, keychain silent",
       Persisted::linked,
       Kr::no_answer(),
       {AwaitingKeychain{kT0},
        {Note{log::Level::warn,
              "cloud link: the keychain did not answer; keeping the link and retrying"},
         SetError{CloudError(Code::Storage, "the keychain did not answer")}}}},
      {"linked, token gone",
       Persisted::linked,
       Kr::missing(),
       {Unlinked{},
        {Note{log::Level::warn, "cloud link: linked, but the token is gone: unlinked"},
         ForgetFile{Failure::silent}}}},
      {"revoked, a stale token", Persisted::revoked, Kr::found("t"), {Revoked{}, {RemoveToken{}}}},
      {"revoked, silent", Persisted::revoked, Kr::no_answer(), {Revoked{}, {}}},
      {"unlinked, a stale token",
       Persisted::unlinked,
       Kr::found("t"),
       {Unlinked{}, {RemoveToken{}}}},
      {"unlinked, nothing", Persisted::unlinked, Kr::missing(), {Unlinked{}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_link(c.stored, c.token, kT0), c.expected) << c.name;
  }
}

// Every event in every state it applies to, and in the states it must leave alone.
TEST(LinkState, StepTable) {
  // `expected` holds the unchanged state and an empty list for events that must be ignored.
  struct Case {
    const char* name;
    Link from;
    LinkEvent event;
    LinkStep expected;
  };
  const Note unlinked_note{log::Level::info, "cloud link: unlinked"};
  // The order inside each action list is part of the contract. Unlinking clears the error before
  // ReleaseToken and ForgetFile, which can set a new one, and the release comes before the stored
  // token is removed. In the row where the keychain stays silent, the answer comes at 61 s, not 60
  // s, and shows that the new wait starts from the event's time. TokenKept is tried from Unlinked,
  // since an approved flow has already ended by then.
  const Case cases[] = {
      {"keychain answers",
       AwaitingKeychain{kT0},
       KeychainAnswered{Kr::found("t"), kT0 + 60s},
       {Active{"t"},
        {SetError{}, HeartbeatNow{},
         Note{log::Level::info, "cloud link: the keychain answered; link active again"}}}},
      {"keychain: token gone",
       AwaitingKeychain{kT0},
       KeychainAnswered{Kr::missing(), kT0 + 60s},
       {Unlinked{},
        {Note{log::Level::warn, "cloud link: the token is gone: unlinked"}, SetError{},
         ForgetFile{Failure::logged}}}},
      {"keychain silent again",
       AwaitingKeychain{kT0},
       KeychainAnswered{Kr::no_answer(), kT0 + 61s},
       {AwaitingKeychain{kT0 + 61s}, {}}},
      {"keychain answer while active",
       Active{"t"},
       KeychainAnswered{Kr::missing(), kT0},
       {Active{"t"}, {}}},
      {"flow from unlinked", Unlinked{}, FlowStarted{kFlow}, {kFlow, {SetError{}}}},
      {"flow from revoked",
       Revoked{},
       FlowStarted{kFlow},
       {kFlow, {SetError{}, ForgetFile{Failure::logged}}}},
      {"flow while active", Active{"t"}, FlowStarted{kFlow}, {Active{"t"}, {}}},
      {"cancel a flow",
       kFlow,
       CancelAsked{},
       {Unlinked{}, {Note{log::Level::info, "cloud link: linking cancelled"}, SetError{}}}},
      {"cancel without a flow", Revoked{}, CancelAsked{}, {Revoked{}, {}}},
      {"unlink an active link",
       Active{"t"},
       UnlinkAsked{},
       {Unlinked{},
        {SetError{}, ReleaseToken{"t"}, RemoveToken{}, ForgetFile{Failure::kept}, unlinked_note}}},
      {"unlink while the keychain is silent",
       AwaitingKeychain{kT0},
       UnlinkAsked{},
       {Unlinked{}, {SetError{}, RemoveToken{}, ForgetFile{Failure::kept}, unlinked_note}}},
      {"unlink a flow",
       kFlow,
       UnlinkAsked{},
       {Unlinked{}, {SetError{}, RemoveToken{}, ForgetFile{Failure::kept}, unlinked_note}}},
      {"approved", kFlow, FlowEnded{Why::approved}, {Unlinked{}, {}}},
      {"expired",
       kFlow,
       FlowEnded{Why::expired},
       {Unlinked{},
        {Note{log::Level::info, "cloud link: the code expired"},
         SetError{CloudError(Code::LinkExpired)}}}},
      {"denied",
       kFlow,
       FlowEnded{Why::denied},
       {Unlinked{},
        {Note{log::Level::info, "cloud link: the link was refused"},
         SetError{CloudError(Code::LinkDenied)}}}},
      {"service off",
       kFlow,
       FlowEnded{Why::service_off},
       {Unlinked{},
        {Note{log::Level::warn, "cloud link: link/poll answered 404: the service is off"},
         SetError{CloudError(Code::CloudUnavailable)}}}},
      {"a flow's end without a flow", Unlinked{}, FlowEnded{Why::expired}, {Unlinked{}, {}}},
      {"token kept", Unlinked{}, TokenKept{"t"}, {Active{"t"}, {SetError{}, HeartbeatNow{true}}}},
      {"token kept while a flow runs", kFlow, TokenKept{"t"}, {kFlow, {}}},
      {"revoked",
       Active{"t"},
       TokenRevoked{},
       {Revoked{}, {RemoveToken{}, MarkRevoked{}, SetError{}}}},
      {"revoked while the keychain is silent",
       AwaitingKeychain{kT0},
       TokenRevoked{},
       {AwaitingKeychain{kT0}, {}}},
  };
  for (const auto& c : cases) {
    // A row that fails does not stop the loop, so one run reports every broken transition by name.
    EXPECT_EQ(step(c.from, c.event), c.expected) << c.name;
  }
}

TEST(LinkState, QueriesOfEachState) {
  struct Case {
    Link link;
    LinkState shown;
    std::optional<std::string> token;
    std::expected<bool, CloudError> start;
  };
  // Active and AwaitingKeychain share this refusal: a link whose token could not be read yet still
  // counts as linked.
  const auto already = std::unexpected(CloudError(Code::AlreadyLinked));
  const Case cases[] = {
      {Unlinked{}, LinkState::unlinked, std::nullopt, true},
      {kFlow, LinkState::linking, std::nullopt, false},
      {Active{"t"}, LinkState::linked, "t", already},
      {AwaitingKeychain{kT0}, LinkState::linked, std::nullopt, already},
      {Revoked{}, LinkState::revoked, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure shows the number of the expected LinkState. Active and
    // AwaitingKeychain both print the one for linked; the token tells them apart.
    SCOPED_TRACE(static_cast<int>(c.shown));
    EXPECT_EQ(shown(c.link), c.shown);
    const auto* token = token_of(c.link);
    // Copies the token into an optional so that a null pointer and the text compare with the row
    // in one step.
    EXPECT_EQ(token ? std::optional(*token) : std::nullopt, c.token);
    EXPECT_EQ(link_start_choice(c.link, payload::Mode::Standalone), c.start);
    // Outside standalone the answer is NotStandalone for each state, including those that would
    // otherwise give AlreadyLinked.
    for (auto mode : {payload::Mode::Korvale, payload::Mode::Unset}) {
      EXPECT_EQ(link_start_choice(c.link, mode), std::unexpected(CloudError(Code::NotStandalone)));
    }
  }
}

TEST(LinkState, WhatIsDueAndWhenTheLoopWakes) {
  // One second ahead of kT0: kFlow's poll at 5 s lies behind it and does not change the wake,
  // while a poll at 500 ms comes before it and does.
  const auto base = kT0 + 1s;
  struct Case {
    const char* name;
    Link link;
    payload::Mode mode;
    SteadyTime now;
    SteadyTime next_heartbeat;
    bool keychain;
    FlowDue flow;
    SteadyTime wake;
  };
  // The limits are inclusive: the keychain is not due at 59 s but is at 60 s, and a poll is due
  // exactly at its time. In the expired row the poll at 5 s and the end at 200 ms have both been
  // reached; expiry wins, and the wake is the earlier of the two. The keychain rows pass a
  // heartbeat time of kT0, which must not pull the wake forward without a token.
  const Case cases[] = {
      {"unlinked", Unlinked{}, payload::Mode::Standalone, kT0, kT0, false, FlowDue::nothing, base},
      {"a heartbeat due", Active{"t"}, payload::Mode::Standalone, kT0, kT0, false, FlowDue::nothing,
       kT0},
      {"a heartbeat later", Active{"t"}, payload::Mode::Standalone, kT0, kT0 + 30s, false,
       FlowDue::nothing, base},
      {"no heartbeat outside standalone", Active{"t"}, payload::Mode::Korvale, kT0, kT0, false,
       FlowDue::nothing, base},
      {"keychain asked too soon", AwaitingKeychain{kT0}, payload::Mode::Standalone, kT0 + 59s, kT0,
       false, FlowDue::nothing, base},
      {"keychain asked again", AwaitingKeychain{kT0}, payload::Mode::Standalone, kT0 + 60s, kT0,
       true, FlowDue::nothing, base},
      {"poll not yet", kFlow, payload::Mode::Standalone, kT0, kT0, false, FlowDue::nothing, base},
      {"poll soon", flow_at(kT0 + 500ms, kT0 + 900s), payload::Mode::Standalone, kT0, kT0, false,
       FlowDue::nothing, kT0 + 500ms},
      {"poll due", kFlow, payload::Mode::Standalone, kT0 + 5s, kT0, false, FlowDue::poll, base},
      {"code expired", flow_at(kT0 + 5s, kT0 + 200ms), payload::Mode::Standalone, kT0 + 5s, kT0,
       false, FlowDue::expired, kT0 + 200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keychain_due(c.link, c.now), c.keychain);
    EXPECT_EQ(flow_due(c.link, c.now), c.flow);
    // next_wake() does not take `now`, so its result may lie in the past: in the "poll due" row
    // `now` is kT0 + 5s and the wake is kT0 + 1s.
    EXPECT_EQ(next_wake(c.link, c.mode, base, c.next_heartbeat), c.wake);
  }
}

}  // namespace
}  // namespace korvale::cloud
