#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud/cloud_error.hpp"
#include "cloud/cloud_status.hpp"
#include "cloud/link_file.hpp"
#include "cloud/link_timer.hpp"
#include "cloud/payload.hpp"
#include "cloud/token_store.hpp"
#include "core/log/log.hpp"

// The dashboard link's state as one value and the decisions on it. The decisions are pure: they
// return the next state and the steps for the runner to carry out, in list order; the runner
// does every request, file and credential-store call. A plain value; the link's thread.
namespace korvale::cloud {

using SteadyTime = LinkTimer::SteadyTime;

// Not linked, no flow running.
struct Unlinked {
  bool operator==(const Unlinked&) const = default;
};

// A running device-code flow.
struct Linking {
  std::string device_code;  // a secret: never shown, never logged
  std::string user_code;
  std::string verification_url;
  std::string verification_url_complete;
  std::string expires_at;
  SteadyTime expires;
  std::chrono::nanoseconds interval{};
  SteadyTime next_poll;
  std::uint32_t attempts = 0;

  bool operator==(const Linking&) const = default;
};

// Linked, with the token the heartbeats carry.
struct Active {
  std::string token;  // a secret
  bool operator==(const Active&) const = default;
};

// Linked by "cloud.json", but the keychain did not answer for the token; asked again a while
// after `since`.
struct AwaitingKeychain {
  SteadyTime since;
  bool operator==(const AwaitingKeychain&) const = default;
};

// The account removed this device; "cloud.json" remembers it until the next link.
struct Revoked {
  bool operator==(const Revoked&) const = default;
};

using Link = std::variant<Unlinked, Linking, Active, AwaitingKeychain, Revoked>;

// How long the link waits before it asks a silent keychain again.
inline constexpr std::chrono::seconds kKeychainRetry{60};

// The steps of a decision.
// A line to log, with the link's target.
struct Note {
  log::Level level;
  std::string_view message;
  bool operator==(const Note&) const = default;
};
// The status's error from now on; none clears it.
struct SetError {
  std::optional<CloudError> error;
  bool operator==(const SetError&) const = default;
};
// "cloud.json" back to unlinked and saved.
struct ForgetFile {
  // Silent: nothing is logged of a failed save; logged: it is logged; kept: also the status's
  // error.
  enum class Failure : std::uint8_t { silent, logged, kept };
  Failure failure = Failure::logged;
  bool operator==(const ForgetFile&) const = default;
};
// "cloud.json" says revoked, its executed commands dropped, saved (a failure is logged).
struct MarkRevoked {
  bool operator==(const MarkRevoked&) const = default;
};
// "unlink/" with the token: a success is the last contact, a failure UnlinkOffline.
struct ReleaseToken {
  std::string token;
  bool operator==(const ReleaseToken&) const = default;
};
// The stored token goes.
struct RemoveToken {
  bool operator==(const RemoveToken&) const = default;
};
// The heartbeat schedule starts over: the next heartbeat at once; `fresh` also forgets the
// failures, the last role and the service's interval.
struct HeartbeatNow {
  bool fresh = false;
  bool operator==(const HeartbeatNow&) const = default;
};

using LinkAction =
    std::variant<Note, SetError, ForgetFile, MarkRevoked, ReleaseToken, RemoveToken, HeartbeatNow>;

// What happened.
// The keychain answered the token lookup of an AwaitingKeychain link (or stayed silent).
struct KeychainAnswered {
  Kr answer;
  SteadyTime now;
};
// The service gave a device code.
struct FlowStarted {
  Linking flow;
};
struct CancelAsked {};
struct UnlinkAsked {};
// The running flow ended without a token for the link (yet): approved (the token is being
// stored), the code expired, the user refused, or the service is off (404).
struct FlowEnded {
  enum class Why : std::uint8_t { approved, expired, denied, service_off };
  Why why;
};
// The approved token is stored and "cloud.json" says linked.
struct TokenKept {
  std::string token;
};
// The service no longer knows the token (401 to a heartbeat).
struct TokenRevoked {};

using LinkEvent = std::variant<KeychainAnswered, FlowStarted, CancelAsked, UnlinkAsked, FlowEnded,
                               TokenKept, TokenRevoked>;

// The next state and its steps.
struct LinkStep {
  Link next;
  std::vector<LinkAction> actions;
  bool operator==(const LinkStep&) const = default;
};

// Where the link starts from "cloud.json"'s state and the token lookup.
LinkStep open_link(Persisted stored, const Kr& token, SteadyTime now);
// An event in a state; an event that does not apply to the state changes nothing.
LinkStep step(const Link& link, const LinkEvent& event);

// A link start request: true when a flow starts, false when one runs already.
std::expected<bool, CloudError> link_start_choice(const Link& link, payload::Mode mode);
// The state as the window shows it.
LinkState shown(const Link& link);
// The token of an Active link.
const std::string* token_of(const Link& link);
// Whether the silent keychain is asked again now.
bool keychain_due(const Link& link, SteadyTime now);
// What a running flow needs now.
enum class FlowDue : std::uint8_t { nothing, expired, poll };
FlowDue flow_due(const Link& link, SteadyTime now);
// When the loop wakes at the latest: `base`, the flow's next poll or end, a standalone link's
// next heartbeat.
SteadyTime next_wake(const Link& link, payload::Mode mode, SteadyTime base,
                     SteadyTime next_heartbeat);

}  // namespace korvale::cloud
