/*
 * Runs the Shoutcast login through SourceTransport::open_detailed() against scripted servers. Each
 * test scripts the server's side, opens a connection and then compares both the result and the
 * exact bytes the server received. Those bytes show the order of the handshake: the hook, the
 * password line, the server's answer, and the headers only after an accepted login.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/icecast/source_transport.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/tcp/scripted_server.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedServer;
using testkit::Step;

// The Shoutcast source port is the configured port + 1: the request names the port below the
// scripted server's.
SourceRequest shoutcast_request(const ScriptedServer& server, Dialect dialect) {
  // The transport adds the 1 again, so the connection reaches the scripted server: with the server
  // on 9001 the request says 9000.
  SourceRequest r = test::icecast_request(static_cast<std::uint16_t>(server.port() - 1));
  r.dialect = dialect;
  r.genre = "Jazz";
  return r;
}

// These logins are plain TCP, so the transport gets no TLS settings. The hook lets every
// connection go on to the password line.
std::expected<Opened, ConnectError> open(const SourceRequest& request, Timings t) {
  const SourceTransport transport(nullptr, {test::loopback_resolver(), t});
  return transport.open_detailed(request, [](net::TcpStream&) { return HookAnswer::proceed; });
}

// The answer starts with two empty lines, which must be skipped before "OK2" is judged. The
// icy-caps line after it plays no part in the result.
TEST(ShoutcastOpen, LoginAndHeaders) {
  ScriptedServer server(
      {{Step::read_line(), Step::write("\r\n\r\nOK2\r\nicy-caps:11\r\n\r\n"), Step::hold()}});
  auto opened = open(shoutcast_request(server, Shoutcast2{3}), test::fast_timings());
  ASSERT_TRUE(opened) << describe(opened.error());
  EXPECT_EQ(opened->banner, std::nullopt);
  // Closed before the comparison, so that the server has seen everything sent, headers included.
  std::move(opened->conn).close();
  ASSERT_TRUE(server.wait_idle(2s));
  EXPECT_EQ(server.received(0),
            "s3cret-pw:#3\r\ncontent-type:audio/mpeg\r\nicy-name:Radio Test\r\nicy-genre:Jazz\r\n"
            "icy-url:\r\nicy-pub:0\r\nicy-br:128\r\n\r\n");
}

// Each case takes another way out of the reply reader. In "\n  \r\ndenied \n" the first two lines
// are empty once trimmed, so "denied" is the line judged. The 5000 bytes without a line feed pass
// the limit of 4096. The TLS bytes are given with their length because they contain a zero, which
// would end a C string early.
TEST(ShoutcastOpen, Answers) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::optional<ConnectError> expected;  // none: accepted
  };
  const Case cases[] = {
      {"OK without a digit, cut by the end of the stream",
       {Step::read_line(), Step::write("OK"), Step::close()},
       std::nullopt},
      {"refusal",
       {Step::read_line(), Step::write("Invalid Password\r\n")},
       ConnectError::login_refused("Invalid Password")},
      {"empty lines, then a refusal",
       {Step::read_line(), Step::write("\n  \r\ndenied \n")},
       ConnectError::login_refused("denied")},
      {"HTTP reply",
       {Step::read_line(), Step::write("HTTP/1.0 400 Bad Request\r\n\r\n")},
       ConnectError::wrong_server_kind(
           "HTTP reply to a Shoutcast login: HTTP/1.0 400 Bad Request")},
      {"over-long line",
       {Step::read_line(), Step::write(std::string(5000, 'x')), Step::hold()},
       ConnectError::protocol("reply line too long")},
      {"TLS bytes",
       {Step::read_line(), Step::write(std::string("\x15\x03\x03\x00\x02", 5))},
       ConnectError::tls_required("the server answered with TLS")},
      {"closed before any reply",
       {Step::read_line(), Step::close()},
       ConnectError::protocol("connection closed by the server before any reply")},
      {"silent server",
       {Step::read_line(), Step::hold()},
       ConnectError::timeout("reading reply: timed out")},
  };
  // The silent server must fail with the socket's time-out text, not with the one for the overall
  // reply deadline.
  Timings t = test::fast_timings();
  t.read = 300ms;  // a silent server runs into the socket's read time-out
  for (const auto& c : cases) {
    ScriptedServer server({c.script});
    auto opened = open(shoutcast_request(server, Shoutcast1{}), t);
    // Only the first case is accepted: "OK" without a line end counts once the server closes the
    // stream.
    if (!c.expected) {
      EXPECT_TRUE(opened) << c.name << ": " << describe(opened.error());
      continue;
    }
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), *c.expected) << c.name;
    EXPECT_EQ(server.received(0), "s3cret-pw\r\n") << c.name;  // no headers after a failure
  }
}

TEST(ShoutcastOpen, HookStopSendsNoPassword) {
  ScriptedServer server({{Step::hold()}});
  const SourceTransport transport(nullptr, {test::loopback_resolver(), test::fast_timings()});
  const auto opened = transport.open_detailed(shoutcast_request(server, Shoutcast1{}),
                                              [](net::TcpStream&) { return HookAnswer::stop; });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ConnectError::stopped());
  // The hook runs on a stream that is already connected, but the server may accept it a little
  // later. Waiting for the connection first keeps wait_idle from succeeding before there was one.
  ASSERT_TRUE(server.wait_for_connections(1, 2s));
  ASSERT_TRUE(server.wait_idle(2s));
  EXPECT_EQ(server.received(0), "");
}

}  // namespace
}  // namespace korvale::icecast
