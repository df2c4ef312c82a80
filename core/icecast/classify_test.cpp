/*
 * Checks both classifiers with tables that pair a failure with its full result: code, state and
 * text. Each table goes through expect_rows(), which applies the classifier passed in by the test.
 * Because whole texts are compared, rewording a message breaks rows here, and so can reordering
 * the phrase checks. Some rows differ in a single detail, such as reason against body or one
 * banner against another, to show which part of a reply decides.
 */
#include "core/icecast/classify.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::icecast {
namespace {

using api::ServerKind;
using api::SinkState;

// Builds a refusal from just the parts a row cares about. Without a fourth argument there is no
// banner at all; rows that need a banner but no body pass "" to get past the third parameter.
ConnectError rejected(std::uint16_t status, std::string reason, std::string body = {},
                      std::optional<std::string> banner = std::nullopt) {
  return ConnectError::rejected(Rejection{status, std::move(reason), std::move(body), banner});
}

// The inner braces of a row fill code, state and detail in that order. The code is a view, so it
// has to be a literal here too.
struct Row {
  ConnectError error;
  Classification expected;
};

// `judge` is a template parameter, so a test can pass a lambda that fixes the server kind for
// diagnose(). EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
void expect_rows(const std::vector<Row>& rows, auto judge) {
  for (const auto& row : rows) {
    // describe() names the failing row: a refusal prints with status, reason, body and banner,
    // which is what many of the rows differ in.
    EXPECT_EQ(judge(row.error), row.expected) << describe(row.error);
  }
}

// Holds at least one row for each Kind. Rows with a refusal also cover the special cases of status
// 403, the choice between body and reason, and both length limits.
TEST(Classify, EveryKindOfFailure) {
  // Holds a control character and is longer than the 80 characters shown. The expected text has
  // "Forbidden " (10 characters) and 70 times 'r', so the control character is gone and the cut
  // falls at exactly 80.
  const std::string long_reason = "Forbidden\x01 " + std::string(100, 'r');
  // Several rows only make sense in pairs. "Too many sources connected" as the reason gets its own
  // message, while "too many streams" in the body gets the general one, because only the busy
  // phrase is looked for in a body. Status 500 with a blank body shows the reason, while 404 shows
  // its body. The 200 characters of the 502 body are cut to 120, a longer limit than the 80 for a
  // reason in brackets. The capitals in "MountPoint IN USE" check that matching ignores case while
  // the shown text keeps it.
  expect_rows(
      {
          {ConnectError::io("connect h:1: Broken pipe"),
           {"unreachable", SinkState::Unreachable, "connect h:1: Broken pipe"}},
          {ConnectError::dns("resolve h: no address"),
           {"unreachable", SinkState::Unreachable, "resolve h: no address"}},
          {ConnectError::refused("connect h:1: Connection refused"),
           {"unreachable", SinkState::Unreachable, "connect h:1: Connection refused"}},
          {ConnectError::timeout("connect h:1: timed out"),
           {"timeout", SinkState::Unreachable, "connect h:1: timed out"}},
          {ConnectError::tls("certificate verify failed"),
           {"tls", SinkState::Error, "TLS: certificate verify failed"}},
          {ConnectError::tls_not_offered("wrong version number"),
           {"tls", SinkState::Error, "TLS: wrong version number"}},
          {ConnectError::tls_required("the server answered with TLS"),
           {"protocol", SinkState::Error, "the server answered with TLS"}},
          {ConnectError::login_refused("Invalid password"),
           {"protocol", SinkState::Error, "Invalid password"}},
          {ConnectError::wrong_server_kind("Shoutcast-style reply: ICY 401"),
           {"protocol", SinkState::Error, "Shoutcast-style reply: ICY 401"}},
          {ConnectError::protocol("reply head too large"),
           {"protocol", SinkState::Error, "reply head too large"}},
          {ConnectError::stopped(), {"stopped", SinkState::Idle, "stopped"}},
          {rejected(401, "Unauthorized"),
           {"auth_failed", SinkState::AuthFailed,
            "wrong source credentials, or this mount is not configured on the master (HTTP 401 "
            "Unauthorized)"}},
          {rejected(403, "MountPoint IN USE"),
           {"mount_busy", SinkState::MountBusy,
            "mount in use by another source (HTTP 403 MountPoint IN USE)"}},
          // Icecast 2.4 puts the reason for a busy mount in the body only.
          {rejected(403, "Forbidden", "Mountpoint in use"),
           {"mount_busy", SinkState::MountBusy,
            "mount in use by another source (HTTP 403 Forbidden)"}},
          {rejected(403, "Too many sources connected"),
           {"forbidden", SinkState::Error,
            "the master refused: too many streams connected (HTTP 403 Too many sources "
            "connected)"}},
          {rejected(403, "Content Type not supported"),
           {"forbidden", SinkState::Error,
            "the master refused the content type (HTTP 403 Content Type not supported)"}},
          {rejected(403, "Forbidden", "too many streams"),
           {"forbidden", SinkState::Error, "refused by the master (HTTP 403 Forbidden)"}},
          {rejected(403, long_reason),
           {"forbidden", SinkState::Error,
            "refused by the master (HTTP 403 Forbidden " + std::string(70, 'r') + ")"}},
          {rejected(500, "Internal Server Error", " \t "),
           {"http_error", SinkState::Error, "HTTP 500: Internal Server Error"}},
          {rejected(404, "Not Found", "no such mount"),
           {"not_found", SinkState::Error, "HTTP 404: no such mount"}},
          {rejected(502, "Bad Gateway", std::string(200, 'b')),
           {"http_error", SinkState::Error, "HTTP 502: " + std::string(120, 'b')}},
      },
      [](const ConnectError& e) { return classify(e); });
}

// Covers the kinds that carry neither an HTTP reply nor a login refusal. The first five rows have
// codes or texts of diagnose()'s own; dns and refused, for instance, are both "unreachable" in
// classify(). The server kind passed below makes no difference, as diagnose() uses it for
// `rejected` errors only.
TEST(Diagnose, TransportFailures) {
  expect_rows(
      {
          {ConnectError::dns("resolve h: no address"),
           {"dns", SinkState::Unreachable, "resolve h: no address"}},
          {ConnectError::refused("connect h:1: Connection refused"),
           {"refused", SinkState::Unreachable, "connect h:1: Connection refused"}},
          {ConnectError::tls_not_offered("port 1 answers without TLS"),
           {"tls_not_offered", SinkState::Error,
            "TLS chosen, but the server does not offer it: port 1 answers without TLS"}},
          {ConnectError::tls_required("port 1 expects TLS"),
           {"tls_required", SinkState::Error, "the server expects TLS: port 1 expects TLS"}},
          {ConnectError::wrong_server_kind("an Icecast server answers on port 1"),
           {"wrong_server_kind", SinkState::Error, "an Icecast server answers on port 1"}},
          // The rest say what classify says.
          {ConnectError::io("x: y"), {"unreachable", SinkState::Unreachable, "x: y"}},
          {ConnectError::timeout("t"), {"timeout", SinkState::Unreachable, "t"}},
          {ConnectError::tls("bad"), {"tls", SinkState::Error, "TLS: bad"}},
          {ConnectError::protocol("p"), {"protocol", SinkState::Error, "p"}},
          {ConnectError::stopped(), {"stopped", SinkState::Idle, "stopped"}},
      },
      [](const ConnectError& e) { return diagnose(e, ServerKind::Shoutcast1); });
}

// These errors hold a line of text and no status, so each row exercises the word rules. Mixed
// capitals check that the match runs on a lower-cased copy while the shown text keeps the server's
// spelling.
TEST(Diagnose, ShoutcastLoginRefusals) {
  const auto refused = [](std::string text) { return ConnectError::login_refused(text); };
  // "max listeners, stream in use" contains "max" from the server_full rule and "in use" from the
  // mount_busy rule, so it pins the order of the two. "go away" matches no rule and gets the
  // general code, with the server's words still in the text.
  expect_rows(
      {
          {refused("Invalid Password"),
           {"wrong_password", SinkState::AuthFailed, "the server refused: Invalid Password"}},
          {refused("Access DENIED"),
           {"wrong_password", SinkState::AuthFailed, "the server refused: Access DENIED"}},
          {refused("Server Full"),
           {"server_full", SinkState::Error, "the server refused: Server Full"}},
          {refused("Stream In Use"),
           {"mount_busy", SinkState::MountBusy, "the server refused: Stream In Use"}},
          // The earlier row wins.
          {refused("max listeners, stream in use"),
           {"server_full", SinkState::Error, "the server refused: max listeners, stream in use"}},
          {refused("go away"), {"forbidden", SinkState::Error, "the server refused: go away"}},
      },
      [](const ConnectError& e) { return diagnose(e, ServerKind::Shoutcast2); });
}

// Goes through the checks of diagnose_rejected() in roughly the order they run: banner, phrases,
// then status. Swapping two checks in the code may leave these rows green unless a row matches
// both, so a new overlap needs a row of its own.
TEST(Diagnose, IcecastRefusals) {
  // The status alone is often not enough. Three rows have status 401: a Shoutcast banner gives
  // wrong_server_kind, a banner with "-KH" gives auth_failed, and a plain 2.4.4 banner gives
  // wrong_password. The 400 row becomes server_full through its body, which shows that phrases are
  // tested before the status. "too many streams" in a body counts here, unlike in classify(). The
  // bodies "source limit reached" and "Invalid mount" reach the single-word checks inside the 403
  // case.
  expect_rows(
      {
          {rejected(401, "Unauthorized", "", "SHOUTcast Server v2"),
           {"wrong_server_kind", SinkState::Error,
            "a Shoutcast server answered (HTTP 401 Unauthorized)"}},
          {rejected(403, "Forbidden", "Mountpoint in use"),
           {"mount_busy", SinkState::MountBusy,
            "mount in use by another source (HTTP 403 Forbidden)"}},
          {rejected(403, "Forbidden", "Mount /a already has an active source"),
           {"mount_busy", SinkState::MountBusy,
            "mount in use by another source (HTTP 403 Forbidden)"}},
          {rejected(403, "Too Many Sources"),
           {"server_full", SinkState::Error,
            "the server has no room for another source (HTTP 403 Too Many Sources)"}},
          {rejected(403, "Forbidden", "too many streams"),
           {"server_full", SinkState::Error,
            "the server has no room for another source (HTTP 403 Forbidden)"}},
          {rejected(400, "Bad Request", "Maximum number of mounts reached"),
           {"server_full", SinkState::Error,
            "the server has no room for another source (HTTP 400 Bad Request)"}},
          {rejected(401, "Authentication Required", "", "Icecast 2.4.0-KH22"),
           {"auth_failed", SinkState::AuthFailed,
            "wrong password, or this mount is not configured (HTTP 401 Authentication Required)"}},
          {rejected(401, "Authentication Required", "", "Icecast 2.4.4"),
           {"wrong_password", SinkState::AuthFailed,
            "wrong user name or password (HTTP 401 Authentication Required)"}},
          {rejected(403, "Forbidden", "source limit reached"),
           {"server_full", SinkState::Error,
            "the server has no room for another source (HTTP 403 Forbidden)"}},
          {rejected(403, "Forbidden", "Invalid mount"),
           {"mount_invalid", SinkState::Error,
            "the server refuses this mount (HTTP 403 Forbidden)"}},
          {rejected(403, "Forbidden"),
           {"forbidden", SinkState::Error, "refused by the server (HTTP 403 Forbidden)"}},
          {rejected(404, "Not Found"),
           {"mount_invalid", SinkState::Error,
            "the server does not know this mount (HTTP 404 Not Found)"}},
          {rejected(409, "Conflict"),
           {"mount_busy", SinkState::MountBusy,
            "mount in use by another source (HTTP 409 Conflict)"}},
          {rejected(500, "Internal Server Error"),
           {"http_error", SinkState::Error, "HTTP 500 Internal Server Error"}},
      },
      [](const ConnectError& e) { return diagnose(e, ServerKind::Icecast); });
}

// One and the same error goes through three profiles. For Icecast the banner is proof of the wrong
// server; for the two Shoutcast kinds it is what one would expect, so the check is skipped and
// status 401 decides. As the banner has no "-kh" in it, that ends at wrong_password.
TEST(Diagnose, AShoutcastBannerDecidesOnlyForIcecastProfiles) {
  const auto error = rejected(401, "Unauthorized", "", "SHOUTcast DNAS");
  EXPECT_EQ(diagnose(error, ServerKind::Icecast).code, "wrong_server_kind");
  EXPECT_EQ(diagnose(error, ServerKind::Shoutcast1).code, "wrong_password");
  EXPECT_EQ(diagnose(error, ServerKind::Shoutcast2).code, "wrong_password");
}

}  // namespace
}  // namespace korvale::icecast
