/*
 * Exercises the second look a SourceTransport takes at a server after a failed attempt: probe()
 * gets the request and its failure, may connect again, and returns either a more telling error or
 * the same failure. Scripted servers hold one list of steps per expected connection, so the order
 * of the lists is the order in which the transport has to connect. Some tests earn their failure
 * with a real open_detailed(); others hand in a made-up one, which works because the failure is an
 * argument. The last test covers plain_get(), the unencrypted request.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/icecast/source_transport.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tls/test_ca.hpp"
#include "testing/tls/tls_server.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedServer;
using testkit::Step;

class Probe : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the directory and the CA exist here. The
  // transport's TLS settings come from the file just written, which makes certificates issued by
  // `ca` verify.
  Probe() {
    ca.write_cert(dir / "ca.pem");
    config = net::TlsContext::create(dir / "ca.pem")->icecast_config();
  }

  // A new transport for each call, so nothing carries over between open_detailed() and probe()
  // except the arguments.
  SourceTransport transport(net::Resolver resolver = test::loopback_resolver()) const {
    return SourceTransport(config, {std::move(resolver), test::fast_timings()});
  }

  testkit::TempDir dir;
  testkit::TestCa ca;
  std::shared_ptr<const net::TlsConfig> config;
};

TEST_F(Probe, TlsChosenForAPortThatAnswersPlainHttp) {
  ScriptedServer server({{Step::hold()},  // the failed attempt: the hello gets no answer
                         {Step::read_head(), Step::write("HTTP/1.0 200 OK\r\n\r\n")}});
  // The first script never answers the TLS hello, so the attempt ends only when a read times out;
  // 300 ms keeps that wait short.
  Timings t = test::fast_timings();
  t.read = 300ms;
  const SourceTransport with_short_reads(config, {test::loopback_resolver(), t});
  SourceRequest r = test::icecast_request(server.port());
  r.tls = true;
  auto failure = with_short_reads.open_detailed(r, {});
  ASSERT_FALSE(failure);
  ASSERT_EQ(failure.error(), ConnectError::timeout("TLS handshake: timed out"));
  EXPECT_EQ(
      with_short_reads.probe(r, failure.error()),
      ConnectError::tls_not_offered(fmt::format("port {} answers without TLS", server.port())));
  // Connection 0 was the failed handshake; connection 1 is the probe's, and it must carry a
  // readable HTTP request instead of a TLS hello.
  EXPECT_TRUE(server.received(1).starts_with("GET / HTTP/1.0\r\nHost: 127.0.0.1:"));
}

TEST_F(Probe, PlainChosenForATlsPort) {
  testkit::TestCa stranger("Stranger CA");
  // A completed handshake proves TLS; so does a certificate we do not trust.
  for (const auto& identity : {ca.issue({"localhost"}), stranger.issue({"localhost"})}) {
    // Two scripts: the first serves the plain attempt that fails, the second the probe's
    // handshake.
    auto server = testkit::tls_server(identity, {{Step::hold()}, {Step::hold()}});
    SourceRequest r = test::icecast_request(server->port());
    r.host = "localhost";
    auto failure = transport().open_detailed(r, {});
    ASSERT_FALSE(failure);
    // The first failure's exact kind is not pinned down, only printed when the check fails.
    EXPECT_EQ(transport().probe(r, failure.error()),
              ConnectError::tls_required(fmt::format("port {} expects TLS", server->port())))
        << describe(failure.error());
  }
}

TEST_F(Probe, AHostThatIsNoServerNameIsProbedAsLocalhost) {
  auto server = testkit::tls_server(ca.issue({"localhost"}), {{Step::hold()}});
  SourceRequest r = test::icecast_request(server->port());
  r.host = "bad_name!";
  // Only the kind is compared. The loopback resolver still leads to the test server, although the
  // host is no valid name.
  EXPECT_EQ(transport().probe(r, ConnectError::timeout("reading reply: timed out")).kind(),
            ConnectError::Kind::tls_required);
  // The server's record is read once it has gone idle, so the handshake that fills in `sni` is
  // over.
  ASSERT_TRUE(server->wait_idle(3s));
  EXPECT_EQ(server->record(0).sni, "localhost");
}

// Both ways for a Shoutcast server to show itself are covered: the ICY status line, and an
// ordinary HTTP status line with a telling Server header.
TEST_F(Probe, ShoutcastServerOnAnIcecastPort) {
  for (const std::string answer :
       {"ICY 200 OK\r\n\r\n", "HTTP/1.0 200 OK\r\nServer: SHOUTcast Server v2\r\n\r\n"}) {
    ScriptedServer server({{Step::write(answer)},  // the TLS try: not TLS, no proof
                           {Step::read_head(), Step::write(answer)}});
    const SourceRequest r = test::icecast_request(server.port());
    EXPECT_EQ(transport().probe(r, ConnectError::protocol("unexpected reply: x")),
              ConnectError::wrong_server_kind(
                  fmt::format("a Shoutcast server answers on port {}", server.port())))
        << answer;
  }
}

// One script only: the refused Shoutcast login leads straight to a plain request, without a TLS
// try. That request goes to the configured port itself, not the source port one above it. Neither
// the 404 nor the upper-case name may hide the Icecast server.
TEST_F(Probe, IcecastServerBehindShoutcastSettings) {
  ScriptedServer server(
      {{Step::read_head(),
        Step::write("HTTP/1.0 404 File Not Found\r\nServer: ICECAST 2.4.4\r\n\r\n")}});
  SourceRequest r = test::icecast_request(server.port());
  r.dialect = Shoutcast1{};
  EXPECT_EQ(transport().probe(r, ConnectError::refused("connect x: Connection refused")),
            ConnectError::wrong_server_kind(
                fmt::format("an Icecast server answers on port {}", server.port())));
}

// The refused connect in this list is the same failure as in the previous test, but with Icecast
// settings it comes back as it is.
TEST_F(Probe, FailuresThatAreNotReexaminedComeBackUntouched) {
  ScriptedServer server(std::vector<testkit::Script>{});
  const SourceRequest icecast = test::icecast_request(server.port());
  const ConnectError unchanged[] = {
      ConnectError::rejected({401, "Authentication Required", "", "Icecast 2.4.4"}),
      ConnectError::refused("connect x: Connection refused"),
      ConnectError::login_refused("denied"),
      ConnectError::dns("resolve x: no address"),
      ConnectError::tls("certificate verify failed: x"),
      ConnectError::tls_not_offered("wrong version number"),
      ConnectError::tls_required("the server answered with TLS"),
      ConnectError::wrong_server_kind("Shoutcast-style reply: ICY 200 OK"),
      ConnectError::stopped(),
  };
  for (const auto& failure : unchanged) {
    EXPECT_EQ(transport().probe(icecast, failure), failure) << describe(failure);
  }
  // Equal errors alone could also come from a probe that found nothing; zero connections show that
  // none was made.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(Probe, NothingFoundGivesTheFailureBack) {
  const net::Resolver gone =
      [](const std::string&,
         std::uint16_t) -> std::expected<std::vector<net::SocketAddress>, std::string> {
    return std::unexpected("Name or service not known");
  };
  // Port 8000 is never contacted, because the resolver fails first.
  SourceRequest r = test::icecast_request(8000);
  const ConnectError failure = ConnectError::timeout("reading reply: timed out");
  EXPECT_EQ(transport(gone).probe(r, failure), failure);
  // The same outcome is required with Shoutcast settings and TLS switched on.
  r.dialect = Shoutcast2{2};
  r.tls = true;
  EXPECT_EQ(transport(gone).probe(r, failure), failure);

  // The first connection, the TLS try, is closed unanswered; the second gets a valid HTTP reply
  // without a Server header.
  ScriptedServer quiet(
      {{Step::close()}, {Step::read_head(), Step::write("HTTP/1.0 200 OK\r\n\r\n")}});
  r = test::icecast_request(quiet.port());  // plain HTTP that is neither TLS nor Shoutcast
  EXPECT_EQ(transport().probe(r, failure), failure);
}

TEST_F(Probe, PlainGetKeepsTheBeginningOfTheAnswer) {
  ScriptedServer server({{Step::read_head(), Step::write(std::string(5000, 'x')), Step::hold()},
                         {Step::read_head(), Step::write("ok\xFF\r\n\r\nrest")},
                         {Step::read_head()}});
  // The server sends 5000 bytes and keeps the connection open, yet the first 2048 come back.
  EXPECT_EQ(transport().plain_get("::1", server.port()), std::string(2048, 'x'));
  // The byte FF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD. Text after the
  // empty line is kept too.
  EXPECT_EQ(transport().plain_get("127.0.0.1", server.port()), "ok\xEF\xBF\xBD\r\n\r\nrest");
  // A server that ends without sending a byte gives no value, as opposed to an empty text.
  EXPECT_EQ(transport().plain_get("127.0.0.1", server.port()), std::nullopt);
  EXPECT_TRUE(server.received(0).starts_with(
      fmt::format("GET / HTTP/1.0\r\nHost: [::1]:{}\r\nUser-Agent: KorvaleBroadcaster\r\n\r\n",
                  server.port())));
}

}  // namespace
}  // namespace korvale::icecast
