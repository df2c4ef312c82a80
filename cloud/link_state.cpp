/*
 * Decides how the link moves between its states. open_link() picks the first state from the stored
 * one and the token lookup; after that step() hands each event to the on() overload for its type.
 * An overload whose event does not fit the current state returns that state with no actions, so
 * late or repeated events do no harm. The functions after step() only read the state, to answer
 * start requests, the display and the loop's timing.
 */
#include "cloud/link_state.hpp"

#include <algorithm>

namespace korvale::cloud {
namespace {

using Code = CloudError::Code;
using Failure = ForgetFile::Failure;

// Joins the lambdas' call operators into one overload set for std::visit in shown(); a Link
// alternative without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

LinkStep same(const Link& link) { return {link, {}}; }

LinkStep on(const Link& link, const KeychainAnswered& e) {
  if (!std::holds_alternative<AwaitingKeychain>(link)) return same(link);
  switch (e.answer.kind) {
    case Kr::Kind::Found:
      return {Active{e.answer.token},
              {SetError{}, HeartbeatNow{},
               Note{log::Level::info, "cloud link: the keychain answered; link active again"}}};
    case Kr::Kind::Missing:
      return {Unlinked{},
              {Note{log::Level::warn, "cloud link: the token is gone: unlinked"}, SetError{},
               ForgetFile{Failure::logged}}};
    case Kr::Kind::NoAnswer:
      break;
  }
  // Silence restarts the wait at e.now and leaves the status error as it was. Asked at 60 s
  // without an answer, the keychain is due again at 120 s.
  return {AwaitingKeychain{e.now}, {}};
}

LinkStep on(const Link& link, const FlowStarted& e) {
  if (std::holds_alternative<Unlinked>(link)) return {e.flow, {SetError{}}};
  // A new link ends the memory of the revoked one.
  if (std::holds_alternative<Revoked>(link)) {
    return {e.flow, {SetError{}, ForgetFile{Failure::logged}}};
  }
  // While linking or linked the new flow is dropped, and the state keeps its own code or token.
  return same(link);
}

LinkStep on(const Link& link, const CancelAsked&) {
  if (!std::holds_alternative<Linking>(link)) return same(link);
  return {Unlinked{}, {Note{log::Level::info, "cloud link: linking cancelled"}, SetError{}}};
}

// Applies in every state, even Unlinked, so a leftover token or file entry is cleared as well.
// SetError comes first because the release and the file save may each set an error that has to
// survive.
LinkStep on(const Link& link, const UnlinkAsked&) {
  LinkStep out{Unlinked{}, {SetError{}}};
  // Only Active holds a token to release. The action takes its own copy, as the next state no
  // longer has one.
  if (const auto* token = token_of(link)) out.actions.emplace_back(ReleaseToken{*token});
  out.actions.insert(out.actions.end(), {RemoveToken{}, ForgetFile{Failure::kept},
                                         Note{log::Level::info, "cloud link: unlinked"}});
  return out;
}

LinkStep on(const Link& link, const FlowEnded& e) {
  if (!std::holds_alternative<Linking>(link)) return same(link);
  switch (e.why) {
    case FlowEnded::Why::approved:
      // The token is not stored yet, so the link waits as Unlinked, the one state from which
      // TokenKept is accepted.
      return {Unlinked{}, {}};
    case FlowEnded::Why::expired:
      return {Unlinked{},
              {Note{log::Level::info, "cloud link: the code expired"},
               SetError{CloudError(Code::LinkExpired)}}};
    case FlowEnded::Why::denied:
      return {Unlinked{},
              {Note{log::Level::info, "cloud link: the link was refused"},
               SetError{CloudError(Code::LinkDenied)}}};
    case FlowEnded::Why::service_off:
      break;
  }
  return {Unlinked{},
          {Note{log::Level::warn, "cloud link: link/poll answered 404: the service is off"},
           SetError{CloudError(Code::CloudUnavailable)}}};
}

LinkStep on(const Link& link, const TokenKept& e) {
  // A flow started while the token was being stored wins, and the kept token does not activate the
  // link.
  if (!std::holds_alternative<Unlinked>(link)) return same(link);
  return {Active{e.token}, {SetError{}, HeartbeatNow{true}}};
}

LinkStep on(const Link& link, const TokenRevoked&) {
  if (!std::holds_alternative<Active>(link)) return same(link);
  // MarkRevoked instead of ForgetFile lets open_link() return to Revoked after a restart.
  return {Revoked{}, {RemoveToken{}, MarkRevoked{}, SetError{}}};
}

}  // namespace

LinkStep open_link(Persisted stored, const Kr& token, SteadyTime now) {
  if (stored != Persisted::linked) {
    LinkStep out{stored == Persisted::revoked ? Link(Revoked{}) : Link(Unlinked{}), {}};
    // A token the file does not vouch for is stale.
    if (token.kind == Kr::Kind::Found) out.actions.emplace_back(RemoveToken{});
    return out;
  }
  switch (token.kind) {
    case Kr::Kind::Found:
      return {Active{token.token}, {}};
    // Silence is not proof that the token is gone, so the link is kept for a retry rather than
    // forgotten as in the Missing case.
    case Kr::Kind::NoAnswer:
      return {AwaitingKeychain{now},
              {Note{log::Level::warn,
                    "cloud link: the keychain did not answer; keeping the link and retrying"},
               SetError{CloudError(Code::Storage, "the keychain did not answer")}}};
    case Kr::Kind::Missing:
      break;
  }
  return {Unlinked{},
          {Note{log::Level::warn, "cloud link: linked, but the token is gone: unlinked"},
           ForgetFile{Failure::silent}}};
}

LinkStep step(const Link& link, const LinkEvent& event) {
  return std::visit([&](const auto& e) { return on(link, e); }, event);
}

std::expected<bool, CloudError> link_start_choice(const Link& link, payload::Mode mode) {
  // The mode is checked before the state, so an active link outside standalone gets NotStandalone,
  // not AlreadyLinked.
  if (mode != payload::Mode::Standalone) return std::unexpected(CloudError(Code::NotStandalone));
  if (std::holds_alternative<Active>(link) || std::holds_alternative<AwaitingKeychain>(link)) {
    return std::unexpected(CloudError(Code::AlreadyLinked));
  }
  return !std::holds_alternative<Linking>(link);
}

LinkState shown(const Link& link) {
  return std::visit(Overloaded{[](const Unlinked&) { return LinkState::unlinked; },
                               [](const Linking&) { return LinkState::linking; },
                               [](const Active&) { return LinkState::linked; },
                               [](const AwaitingKeychain&) { return LinkState::linked; },
                               [](const Revoked&) { return LinkState::revoked; }},
                    link);
}

// The pointer leads into `link` and is null in any state but Active; it must not be used after the
// link is replaced.
const std::string* token_of(const Link& link) {
  const auto* active = std::get_if<Active>(&link);
  return active ? &active->token : nullptr;
}

bool keychain_due(const Link& link, SteadyTime now) {
  const auto* waiting = std::get_if<AwaitingKeychain>(&link);
  return waiting && now - waiting->since >= kKeychainRetry;
}

FlowDue flow_due(const Link& link, SteadyTime now) {
  const auto* flow = std::get_if<Linking>(&link);
  if (!flow) return FlowDue::nothing;
  // Expiry is checked before the poll, so a code past its end is not polled even when both times
  // have been reached.
  if (now >= flow->expires) return FlowDue::expired;
  return now >= flow->next_poll ? FlowDue::poll : FlowDue::nothing;
}

SteadyTime next_wake(const Link& link, payload::Mode mode, SteadyTime base,
                     SteadyTime next_heartbeat) {
  if (const auto* flow = std::get_if<Linking>(&link)) {
    return std::min({base, flow->next_poll, flow->expires});
  }
  // A past next_heartbeat counts only when a heartbeat can be sent; otherwise it would keep waking
  // the loop at once. A silent keychain adds no time of its own, so its retry relies on `base`.
  if (token_of(link) && mode == payload::Mode::Standalone) return std::min(base, next_heartbeat);
  return base;
}

}  // namespace korvale::cloud
