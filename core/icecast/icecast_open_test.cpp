#include <gtest/gtest.h>

#include <chrono>

#include "core/icecast/classify.hpp"
#include "core/icecast/source_transport.hpp"
#include "core/util/text.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/log_capture.hpp"
#include "testing/tcp/scripted_server.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testkit::ScriptedServer;
using testkit::Step;
using Clock = std::chrono::steady_clock;

struct Attempt {
  std::expected<Opened, ConnectError> result;
  Clock::duration elapsed;
  int hook_calls = 0;
};

Attempt open(const ScriptedServer&, SourceRequest request,
             const Timings& timings = test::fast_timings()) {
  const SourceTransport transport(nullptr, {test::loopback_resolver(), timings});
  Attempt a{std::unexpected(ConnectError::stopped()), {}};
  const auto start = Clock::now();
  a.result = transport.open_detailed(request, [&a](net::TcpStream&) {
    ++a.hook_calls;
    return HookAnswer::proceed;
  });
  a.elapsed = Clock::now() - start;
  return a;
}

SourceRequest put_request(std::uint16_t port, bool expect_continue = false) {
  SourceRequest r = test::icecast_request(port);
  r.expect_continue = expect_continue;
  return r;
}

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Replies that end the attempt at once, without any time-out involved.
TEST(IcecastReply, FinalReplies) {
  const std::string big_head = "HTTP/1.0 200 OK\r\nX: " + std::string(17000, 'a');
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::expected<std::optional<std::string>, ConnectError> expected;
  };
  const Case cases[] = {
      {"200 with a banner",
       {Step::read_head(), Step::write("HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n"),
        Step::hold()},
       "Icecast 2.4.4"},
      {"200 without a banner", {Step::read_head(), Step::write(kOk), Step::hold()}, std::nullopt},
      {"interim and final head in one write",
       {Step::read_head(), Step::write(kContinue + kOk), Step::hold()},
       std::nullopt},
      {"head cut off by the end of the stream",
       {Step::read_head(), Step::write("HTTP/1.0 204 No Content\r\n"), Step::close()},
       std::nullopt},
      {"ICY status line",
       {Step::read_head(), Step::write("ICY 200 OK\r\n\r\n")},
       std::unexpected(ConnectError::wrong_server_kind("Shoutcast-style reply: ICY 200 OK"))},
      {"letters for the status code",
       {Step::read_head(), Step::write("HTTP/1.0   abc  OK\r\n\r\n")},
       std::unexpected(ConnectError::protocol("bad status line: HTTP/1.0   abc  OK"))},
      {"status code too large",
       {Step::read_head(), Step::write("HTTP/1.0 65536 Big\r\n\r\n")},
       std::unexpected(ConnectError::protocol("bad status line: HTTP/1.0 65536 Big"))},
      {"not HTTP at all",
       {Step::read_head(), Step::write("SSH-2.0-OpenSSH_9.2\r\n\r\n")},
       std::unexpected(ConnectError::protocol("unexpected reply: SSH-2.0-OpenSSH_9.2"))},
      {"head over 16384 bytes",
       {Step::read_head(), Step::write(big_head), Step::hold()},
       std::unexpected(ConnectError::protocol("reply head too large"))},
      {"TLS bytes on a plain connection",
       {Step::read_head(), Step::write(std::string("\x16\x03\x01\x00\x02\x02\x28", 7))},
       std::unexpected(ConnectError::tls_required("the server answered with TLS"))},
      {"closed before any reply",
       {Step::read_head(), Step::close()},
       std::unexpected(ConnectError::protocol("connection closed by the server before any reply"))},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.script});
    const auto a = open(server, put_request(server.port()));
    if (c.expected) {
      ASSERT_TRUE(a.result) << c.name << ": " << describe(a.result.error());
      EXPECT_EQ(a.result->banner, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(a.result) << c.name;
      EXPECT_EQ(a.result.error(), c.expected.error()) << c.name;
    }
    EXPECT_LT(a.elapsed, 1500ms) << c.name;
  }
}

TEST(IcecastReply, RefusalWithRealmAndHtmlBody) {
  const std::string body =
      "<html><head><title>401 Authentication Required</title></head>"
      "<body><p>You need to authenticate</p></body></html>";
  ScriptedServer server(
      {{Step::read_head(),
        Step::write("HTTP/1.0 401   Authentication    Required\r\n"
                    "WWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 40)),
        Step::delay(50ms), Step::write(body.substr(40)), Step::hold()}});
  const auto a = open(server, put_request(server.port()));
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error(),
            ConnectError::rejected({401, "Authentication Required",
                                    "401 Authentication Required You need to authenticate",
                                    "Icecast2 Server"}));
  EXPECT_EQ(server.connections(), 1u);  // 401 is not retried with SOURCE
}

// A server that sends a refusal head and then nothing: the body is waited for at most the
// refusal window in total, not for a whole read time-out.
TEST(IcecastReply, RefusalBodyIsReadForAtMostTheRefusalWindow) {
  ScriptedServer server({{Step::read_head(),
                          Step::write("HTTP/1.0 403 Forbidden\r\n\r\nMountpoint "), Step::hold()}});
  Timings t = test::fast_timings();
  t.read = 5000ms;
  t.refusal_body = 300ms;
  const auto a = open(server, put_request(server.port()), t);
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error(), ConnectError::rejected({403, "Forbidden", "Mountpoint", {}}));
  EXPECT_GE(a.elapsed, 300ms);
  EXPECT_LT(a.elapsed, 3000ms);
}

TEST(IcecastReply, InterimRepliesAndTheContinueGrace) {
  const std::string interim_24 = "HTTP/1.1 100 Continue\r\nServer: Icecast 2.4.4\r\n\r\n";
  const std::string interim_25 = "HTTP/1.1 100 Continue\r\nServer: Icecast 2.5.0\r\n\r\n";
  Timings t = test::fast_timings();  // grace 300 ms, deadline 2000 ms
  struct Case {
    const char* name;
    bool expect_continue;
    std::vector<Step> script;
    std::expected<std::optional<std::string>, ConnectError> expected;
    Clock::duration at_least;
    Clock::duration below;
  };
  const Case cases[] = {
      {"2.5 banner: ready at once",
       true,
       {Step::read_head(), Step::write(interim_25), Step::hold()},
       "Icecast 2.5.0",
       0ms,
       250ms},
      {"2.4 banner: ready when the grace ends",
       true,
       {Step::read_head(), Step::write(interim_24), Step::hold()},
       "Icecast 2.4.4",
       300ms,
       1900ms},
      {"refusal within the grace",
       true,
       {Step::read_head(), Step::write(interim_24), Step::delay(100ms),
        Step::write("HTTP/1.0 401 Authentication Required\r\n\r\n"), Step::hold()},
       std::unexpected(ConnectError::rejected({401, "Authentication Required", "", std::nullopt})),
       100ms,
       1900ms},
      {"no continue handling: interim skipped, deadline kept",
       false,
       {Step::read_head(), Step::write(interim_25), Step::hold()},
       std::unexpected(ConnectError::timeout("timed out waiting for the server reply")),
       2000ms,
       4000ms},
      {"silent server",
       true,
       {Step::read_head(), Step::hold()},
       std::unexpected(ConnectError::timeout("timed out waiting for the server reply")),
       2000ms,
       4000ms},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.script});
    const auto a = open(server, put_request(server.port(), c.expect_continue), t);
    if (c.expected) {
      ASSERT_TRUE(a.result) << c.name << ": " << describe(a.result.error());
      EXPECT_EQ(a.result->banner, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(a.result) << c.name;
      EXPECT_EQ(a.result.error(), c.expected.error()) << c.name;
    }
    EXPECT_GE(a.elapsed, c.at_least) << c.name;
    EXPECT_LT(a.elapsed, c.below) << c.name;
    EXPECT_NE(server.received(0).find("Expect: 100-continue") != std::string::npos,
              !c.expect_continue)
        << c.name;
  }
}

TEST(IcecastOpen, PutRefusedWith405IsRetriedWithSourceOnANewConnection) {
  ScriptedServer server(
      {{Step::read_head(), Step::write("HTTP/1.1 405 Method Not Allowed\r\n\r\n")},
       {Step::read_head(), Step::write(kOk), Step::hold()}});
  testkit::LogCapture logs;
  const auto a = open(server, put_request(server.port(), true));
  ASSERT_TRUE(a.result) << describe(a.result.error());
  EXPECT_EQ(a.hook_calls, 2);
  EXPECT_TRUE(server.received(0).starts_with("PUT /live HTTP/1.1\r\n"));
  EXPECT_TRUE(server.received(1).starts_with("SOURCE /live HTTP/1.0\r\n"));
  EXPECT_EQ(server.received(1).find("Expect:"), std::string::npos);
  ASSERT_EQ(logs.count("PUT refused: retrying with SOURCE"), 1u);
  const auto entries = logs.entries();
  const auto& line = *std::find_if(entries.begin(), entries.end(), [](const auto& e) {
    return e.message == "PUT refused: retrying with SOURCE";
  });
  EXPECT_EQ(line.level, log::Level::info);
  ASSERT_EQ(line.fields.size(), 3u);
  EXPECT_EQ(line.fields[2].name, "status");
  EXPECT_EQ(line.fields[2].value, "405");
}

TEST(IcecastOpen, OnlyStatuses400_405_501FallBackToSource) {
  for (const int status : {400, 403, 404, 501}) {
    ScriptedServer server(
        {{Step::read_head(), Step::write(fmt::format("HTTP/1.1 {} No\r\n\r\n", status))},
         {Step::read_head(), Step::write("HTTP/1.0 418 Teapot\r\n\r\n")}});
    const auto a = open(server, put_request(server.port()));
    ASSERT_FALSE(a.result);
    const bool retried = status != 403 && status != 404;
    EXPECT_EQ(a.result.error().rejection()->status, retried ? 418 : status);
    EXPECT_EQ(a.hook_calls, retried ? 2 : 1) << status;
  }
}

TEST(IcecastOpen, HookStopEndsTheAttemptBeforeAnyByte) {
  ScriptedServer server({{Step::hold()}});
  const SourceTransport transport(nullptr, {test::loopback_resolver(), test::fast_timings()});
  const auto result = transport.open_detailed(put_request(server.port()),
                                              [](net::TcpStream&) { return HookAnswer::stop; });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ConnectError::stopped());
  ASSERT_TRUE(server.wait_for_connections(1, 2s));
  ASSERT_TRUE(server.wait_idle(2s));
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(server.received(0), "");
}

TEST(IcecastOpen, RequestWithControlCharactersIsRefusedBeforeConnecting) {
  ScriptedServer server({{Step::hold()}});
  SourceRequest r = put_request(server.port());
  r.mount = "/live HTTP/1.1\r\nX-Injected: yes\r\n";
  const auto a = open(server, r);
  ASSERT_FALSE(a.result);
  EXPECT_EQ(a.result.error().kind(), ConnectError::Kind::protocol);
  EXPECT_EQ(a.hook_calls, 0);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(SourceOpen, OurCredentialsNeverComeBackInAFailure) {
  // The request's user "source" and password "s3cret-pw", and their Basic token.
  const std::string token = "c291cmNlOnMzY3JldC1wdw==";
  const std::string refusal =
      "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n";
  // 76 characters before the password: cutting the line to 80 would leave "s3cr" of it.
  const std::string long_line = "HTTP/1.0 x " + std::string(65, 'a') + "s3cret-pw tail";
  struct Case {
    const char* name;
    Dialect dialect;
    std::vector<Step> script;
    std::string shown;  // a part of the failure's text or body that shows what was removed
  };
  const Case cases[] = {
      {"a refusal that quotes the request in its body",
       Icecast{},
       {Step::read_head(), Step::write(refusal), Step::echo(), Step::close()},
       "Authorization: Basic [redacted] User-Agent"},
      {"reason and banner holding the credentials",
       Icecast{},
       {Step::read_head(),
        Step::write("HTTP/1.0 401 Unauthorized source:s3cret-pw\r\nServer: Echo " + token +
                    "\r\n\r\n"),
        Step::close()},
       ""},
      {"an unreadable status line holding the token",
       Icecast{},
       {Step::read_head(), Step::write("HTTP/1.0 x Basic " + token + "\r\n\r\n"), Step::close()},
       "bad status line: HTTP/1.0 x Basic <redacted>"},
      {"a long status line cut inside the password",
       Icecast{},
       {Step::read_head(), Step::write(long_line + "\r\n\r\n"), Step::close()},
       ""},
      {"a Shoutcast-style status line",
       Icecast{},
       {Step::read_head(), Step::write("ICY 401 s3cret-pw\r\n\r\n"), Step::close()},
       "Shoutcast-style reply: ICY 401 <redacted>"},
      {"the password line echoed",
       Shoutcast1{},
       {Step::read_line(), Step::echo(), Step::close()},
       "<redacted>"},
      {"the version 2 password line echoed",
       Shoutcast2{3},
       {Step::read_line(), Step::echo(), Step::close()},
       "<redacted>:#3"},
      {"an HTTP answer quoting the password line",
       Shoutcast1{},
       {Step::read_line(), Step::write("HTTP/1.0 400 "), Step::echo(), Step::close()},
       "HTTP reply to a Shoutcast login: HTTP/1.0 400 <redacted>"},
      // A control character inside an echo: the cleaning that drops it must not join it again.
      {"a Shoutcast refusal with the password split by NUL",
       Shoutcast1{},
       {Step::read_line(), Step::write("Invalid password s3cr\0et-pw\r\n"s), Step::close()},
       "Invalid password <redacted>"},
      {"a refusal body with the token split by NUL",
       Icecast{},
       {Step::read_head(), Step::write(refusal + "Basic c291cmNl\0OnMzY3JldC1wdw==\n"s),
        Step::close()},
       "Basic [redacted]"},
      {"a reason and a banner split by control characters",
       Icecast{},
       {Step::read_head(),
        Step::write("HTTP/1.0 401 Bad s3cr\x01"
                    "et-pw\r\nServer: c291cmNl\x7fOnMzY3JldC1wdw==\r\n\r\n"),
        Step::close()},
       ""},
      {"a status line split by a control character",
       Icecast{},
       {Step::read_head(), Step::write("HTTP/1.0 x s3cret\x1b-pw\r\n\r\n"), Step::close()},
       "bad status line: HTTP/1.0 x <redacted>"},
  };
  for (const Case& c : cases) {
    ScriptedServer server({c.script});
    SourceRequest r = put_request(server.port());
    r.dialect = c.dialect;
    if (is_shoutcast(c.dialect)) r.port = static_cast<std::uint16_t>(server.port() - 1);
    const auto a = open(server, r);
    ASSERT_FALSE(a.result) << c.name;
    const ConnectError& error = a.result.error();
    const std::string texts[] = {describe(error), classify(error).detail,
                                 diagnose(error, api::ServerKind::Icecast).detail,
                                 diagnose(error, api::ServerKind::Shoutcast1).detail};
    std::vector<std::string> parts = {error.text()};
    if (const auto& rejection = error.rejection()) {
      parts.insert(parts.end(),
                   {rejection->reason, rejection->body, rejection->banner.value_or("")});
    }
    for (const std::string& part : parts) {
      // Whoever cleans these further (the log, the screen) must not find a secret either.
      EXPECT_EQ(part, util::sanitize_line(part, part.size())) << c.name << ": " << part;
    }
    for (const std::string& text : texts) {
      EXPECT_EQ(text.find("s3cr"), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find(token), std::string::npos) << c.name << ": " << text;
    }
    const std::string& whole = error.rejection() ? error.rejection()->body : error.text();
    EXPECT_NE(whole.find(c.shown), std::string::npos) << c.name << ": " << describe(error);
  }
}

TEST(IcecastOpen, SuccessClearsTheReadTimeoutAndLeavesTheConnectionWritable) {
  ScriptedServer server({{Step::read_head(), Step::write(kOk), Step::hold()}});
  auto a = open(server, put_request(server.port()));
  ASSERT_TRUE(a.result);
  SourceConn conn = std::move(a.result->conn);
  timeval tv{1, 0};
  socklen_t length = sizeof tv;
  getsockopt(conn.tcp().fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &length);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 0);
  ASSERT_TRUE(conn.write_all(std::string_view("audio-bytes")));
  std::move(conn).close();
  ASSERT_TRUE(server.wait_idle(2s));
  EXPECT_TRUE(server.received(0).ends_with("\r\n\r\naudio-bytes"));
}

}  // namespace
}  // namespace korvale::icecast
