/*
 * Turns a failed connection attempt into a short code, a sender state and a line of text.
 * classify() goes by the kind of error and hands an HTTP refusal to classify_rejected().
 * diagnose() gives several kinds codes of their own, looks deeper into refusals and passes the
 * remaining kinds to classify(). Refusals are told apart by fixed phrases in the lower-cased
 * server text, and the first match decides, so the order of the checks is part of the result.
 */
#include "core/icecast/classify.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>

#include "core/util/text.hpp"

namespace korvale::icecast {
namespace {

using api::SinkState;
using Kind = ConnectError::Kind;

// Plain substring search, so "auth" also matches "unauthorized". Text and words must both be lower
// case already, as nothing is folded here.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (const auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

Classification classify_rejected(const Rejection& r) {
  const std::string reason = util::ascii_lower(r.reason);
  // A separate copy for display: it keeps the server's capitals and is limited to 80 characters,
  // while `reason` above serves matching only.
  const std::string short_reason = util::sanitize_line(r.reason, 80);
  // Classification stores the code as a view, so callers must pass a literal; a view of a
  // temporary string would dangle after the return.
  const auto with_tag = [&](std::string_view code, SinkState state, std::string_view message) {
    return Classification{code, state,
                          fmt::format("{} (HTTP {} {})", message, r.status, short_reason)};
  };
  if (r.status == 401) {
    return with_tag("auth_failed", SinkState::AuthFailed,
                    "wrong source credentials, or this mount is not configured on the master");
  }
  if (r.status == 403) {
    // Icecast 2.4 names a busy mount only in the body of its 403, so both are read for it.
    if (contains_any(reason, {"mountpoint in use"}) ||
        contains_any(util::ascii_lower(r.body), {"mountpoint in use"})) {
      return with_tag("mount_busy", SinkState::MountBusy, "mount in use by another source");
    }
    // Looks at the reason only: a 403 "Forbidden" whose body says "too many streams" gets the
    // general refusal below.
    if (contains_any(reason, {"too many"})) {
      return with_tag("forbidden", SinkState::Error,
                      "the master refused: too many streams connected");
    }
    if (contains_any(reason, {"content type"})) {
      return with_tag("forbidden", SinkState::Error, "the master refused the content type");
    }
    return with_tag("forbidden", SinkState::Error, "refused by the master");
  }
  // A body of nothing but white space counts as empty: status 500 with body " \t " shows the
  // reason instead. The view points into `r`, which outlives it.
  const std::string_view text = util::trim(r.body).empty() ? r.reason : r.body;
  return {r.status == 404 ? "not_found" : "http_error", SinkState::Error,
          fmt::format("HTTP {}: {}", r.status, util::sanitize_line(text, 120))};
}

// For a refusal that comes as a line of text without an HTTP status, so the wording is all there
// is to go by.
Classification diagnose_login_refused(const std::string& text) {
  struct Rule {
    std::initializer_list<std::string_view> words;
    std::string_view code;
    SinkState state;
  };
  // Tried from top to bottom. "max listeners, stream in use" fits the second and the third rule
  // and becomes server_full; moving a rule changes such results.
  static const std::array<Rule, 3> kRules = {{
      {{"password", "denied", "auth"}, "wrong_password", SinkState::AuthFailed},
      {{"full", "max", "too many", "limit"}, "server_full", SinkState::Error},
      {{"in use", "already", "busy"}, "mount_busy", SinkState::MountBusy},
  }};
  const std::string lower = util::ascii_lower(text);
  std::string detail = fmt::format("the server refused: {}", text);
  for (const auto& rule : kRules) {
    if (contains_any(lower, rule.words)) return {rule.code, rule.state, std::move(detail)};
  }
  return {"forbidden", SinkState::Error, std::move(detail)};
}

Classification diagnose_rejected(const Rejection& r, api::ServerKind kind) {
  // Reason and body are searched as one text, since servers differ in where they put the
  // explanation.
  const std::string text = util::ascii_lower(fmt::format("{} {}", r.reason, r.body));
  // A missing banner becomes an empty text, which matches none of the words looked for.
  const std::string banner = util::ascii_lower(r.banner.value_or(""));
  const std::string tag = fmt::format("HTTP {} {}", r.status, util::sanitize_line(r.reason, 80));
  const auto with_tag = [&](std::string_view code, SinkState state, std::string_view message) {
    return Classification{code, state, fmt::format("{} ({})", message, tag)};
  };
  const auto has = [&](std::string_view word) { return contains_any(text, {word}); };

  // Comes before the phrases and the status, because a reply from the wrong kind of server says
  // nothing useful about password or mount. Profiles of other kinds skip this check.
  if (kind == api::ServerKind::Icecast && contains_any(banner, {"shoutcast"})) {
    return with_tag("wrong_server_kind", SinkState::Error, "a Shoutcast server answered");
  }
  // The phrases here and in the next check count whatever the status is: a 400 with "Maximum
  // number of mounts reached" becomes server_full, not http_error.
  if (has("mountpoint in use") || has("already has an active source")) {
    return with_tag("mount_busy", SinkState::MountBusy, "mount in use by another source");
  }
  if (has("too many sources") || has("too many streams") || has("maximum number of mounts")) {
    return with_tag("server_full", SinkState::Error, "the server has no room for another source");
  }
  switch (r.status) {
    case 401:
      // Matches banners such as "Icecast 2.4.0-KH22". Their 401 gets the wider text that also
      // names an unconfigured mount as a possible cause.
      if (contains_any(banner, {"-kh"})) {
        return with_tag("auth_failed", SinkState::AuthFailed,
                        "wrong password, or this mount is not configured");
      }
      return with_tag("wrong_password", SinkState::AuthFailed, "wrong user name or password");
    case 403:
      // Must come before the "mount" check: "mount limit reached" holds both words and is about
      // room, not about the mount's name.
      if (has("limit")) {
        return with_tag("server_full", SinkState::Error,
                        "the server has no room for another source");
      }
      if (has("mount")) {
        return with_tag("mount_invalid", SinkState::Error, "the server refuses this mount");
      }
      return with_tag("forbidden", SinkState::Error, "refused by the server");
    case 404:
      return with_tag("mount_invalid", SinkState::Error, "the server does not know this mount");
    case 409:
      return with_tag("mount_busy", SinkState::MountBusy, "mount in use by another source");
    default:
      // The tag alone is the text, e.g. "HTTP 500 Internal Server Error"; the body is left out.
      return {"http_error", SinkState::Error, tag};
  }
}

}  // namespace

Classification classify(const ConnectError& error) {
  const std::string& text = error.text();
  switch (error.kind()) {
    // The three kinds share one code here; diagnose() gives dns and refused their own.
    case Kind::io:
    case Kind::dns:
    case Kind::refused:
      return {"unreachable", SinkState::Unreachable, text};
    case Kind::timeout:
      return {"timeout", SinkState::Unreachable, text};
    case Kind::tls:
    case Kind::tls_not_offered:
      return {"tls", SinkState::Error, fmt::format("TLS: {}", text)};
    // These four keep their text unchanged under one code; diagnose() tells the first three apart.
    case Kind::tls_required:
    case Kind::login_refused:
    case Kind::wrong_server_kind:
    case Kind::protocol:
      return {"protocol", SinkState::Error, text};
    case Kind::rejected:
      // The optional is set for this kind, since ConnectError::rejected() is the one way to create
      // it and fills it in.
      return classify_rejected(*error.rejection());
    // Leaves the switch for the return below, which supplies its own word because a stopped error
    // carries no text. There is no default case, so a compiler can warn when a new Kind is not
    // handled.
    case Kind::stopped:
      break;
  }
  return {"stopped", SinkState::Idle, "stopped"};
}

Classification diagnose(const ConnectError& error, api::ServerKind kind) {
  const std::string& text = error.text();
  switch (error.kind()) {
    case Kind::dns:
      return {"dns", SinkState::Unreachable, text};
    case Kind::refused:
      return {"refused", SinkState::Unreachable, text};
    case Kind::tls_not_offered:
      return {"tls_not_offered", SinkState::Error,
              fmt::format("TLS chosen, but the server does not offer it: {}", text)};
    case Kind::tls_required:
      return {"tls_required", SinkState::Error, fmt::format("the server expects TLS: {}", text)};
    case Kind::wrong_server_kind:
      return {"wrong_server_kind", SinkState::Error, text};
    case Kind::login_refused:
      return diagnose_login_refused(text);
    case Kind::rejected:
      return diagnose_rejected(*error.rejection(), kind);
    // Takes io, timeout, tls, protocol and stopped. A new Kind also lands here unless it gets a
    // case above.
    default:
      return classify(error);
  }
}

}  // namespace korvale::icecast
