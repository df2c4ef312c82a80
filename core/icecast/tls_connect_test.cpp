/*
 * Opens TLS source connections to scripted servers and checks which certificates are accepted,
 * what the handshake shows the server, how failures are classified and how an open connection
 * ends. The fixture makes its own CA and a transport that trusts it; most tests issue a server
 * identity and open with open_detailed. A script holds one list of steps per connection, in order
 * of arrival, and records are read by the same index once the server is idle.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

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
using Clock = std::chrono::steady_clock;

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

class TlsConnect : public ::testing::Test {
 protected:
  // The CA certificate has to be on disk before the context is created from its path.
  TlsConnect() {
    ca.write_cert(dir / "ca.pem");
    trusting = std::make_shared<SourceTransport>(
        net::TlsContext::create(dir / "ca.pem")->icecast_config(),
        SourceTransport::Options{test::loopback_resolver(), test::fast_timings()});
  }

  // The certificate is checked against this host, so a test picks it to match or to miss the
  // identity it issued.
  SourceRequest tls_request(const std::string& host, std::uint16_t port) const {
    SourceRequest r = test::icecast_request(port);
    r.host = host;
    r.tls = true;
    return r;
  }

  testkit::TempDir dir;
  testkit::TestCa ca;
  std::shared_ptr<SourceTransport> trusting;
};

// The same server and request fail without the extra CA and succeed with it, so that CA alone
// makes the difference. The refused attempt uses up the first script, which is why the checks
// below read record 1.
TEST_F(TlsConnect, TrustedThroughTheExtraCaOnly) {
  auto server = testkit::tls_server(ca.issue({"localhost"}),
                                    {{Step::read_head(), Step::write(kOk), Step::hold()},
                                     {Step::read_head(), Step::write(kOk), Step::hold()}});
  const SourceTransport system_only(net::TlsContext::create(std::nullopt)->icecast_config(),
                                    {test::loopback_resolver(), test::fast_timings()});
  const auto request = tls_request("localhost", server->port());
  const auto untrusted = system_only.open_detailed(request, {});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind(), ConnectError::Kind::tls);

  auto opened = trusting->open_detailed(request, {});
  ASSERT_TRUE(opened) << describe(opened.error());
  // Sent so that the last check can show the audio following the request head directly.
  ASSERT_TRUE(opened->conn.write_all(std::string_view("mp3")));
  std::move(opened->conn).close();
  ASSERT_TRUE(server->wait_idle(3s));
  const auto record = server->record(1);
  EXPECT_TRUE(record.handshake_ok);
  EXPECT_EQ(record.sni, "localhost");
  EXPECT_TRUE(record.offered_alpn.empty());
  EXPECT_TRUE(record.received.starts_with("PUT /live HTTP/1.1\r\nHost: localhost:"));
  EXPECT_TRUE(record.received.ends_with("\r\n\r\nmp3"));
}

TEST_F(TlsConnect, AddressLiteralsAreCheckedAgainstTheCertificatesAddressesWithoutSni) {
  auto server = testkit::tls_server(ca.issue({"127.0.0.1"}),
                                    {{Step::read_head(), Step::write(kOk), Step::hold()}});
  auto opened = trusting->open_detailed(tls_request("127.0.0.1", server->port()), {});
  ASSERT_TRUE(opened) << describe(opened.error());
  std::move(opened->conn).close();
  ASSERT_TRUE(server->wait_idle(3s));
  // Server name indication is defined for DNS names only, so a literal address sends none.
  EXPECT_EQ(server->record(0).sni, "");
}

TEST_F(TlsConnect, CertificateFailuresAreTlsErrorsWithoutContext) {
  testkit::TestCa stranger("Stranger CA");
  struct Case {
    const char* name;
    testkit::TestCa::Issued identity;
    std::string host;
    std::string text;
  };
  // The first case has the right name and the wrong issuer, the other two the right issuer and a
  // wrong name. Whole errors are compared, which pins the text as well as the kind.
  const Case cases[] = {
      {"untrusted issuer", stranger.issue({"localhost"}), "localhost",
       "certificate verify failed: unable to get local issuer certificate"},
      {"wrong host name", ca.issue({"other.test"}), "localhost",
       "certificate verify failed: hostname mismatch"},
      {"address not in the certificate", ca.issue({"localhost"}), "127.0.0.1",
       "certificate verify failed: IP address mismatch"},
  };
  for (const auto& c : cases) {
    auto server = testkit::tls_server(c.identity, {{Step::hold()}});
    const auto opened = trusting->open_detailed(tls_request(c.host, server->port()), {});
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), ConnectError::tls(c.text)) << c.name;
  }
}

// The server writes HTTP text where a TLS record is due. That gets a kind of its own, apart from
// the tls kind of a certificate failure.
TEST_F(TlsConnect, PlainServerAnsweringTheHelloIsTlsNotOffered) {
  ScriptedServer server({{Step::write("HTTP/1.0 400 Bad Request\r\n\r\n")}});
  const auto opened = trusting->open_detailed(tls_request("localhost", server.port()), {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), ConnectError::Kind::tls_not_offered) << describe(opened.error());
}

TEST_F(TlsConnect, HandshakeTimeoutAndInvalidServerName) {
  ScriptedServer silent({{Step::hold()}, {Step::hold()}});
  Timings t = test::fast_timings();
  // The silent server never answers the hello, so the read time-out is what ends the handshake.
  t.read = 300ms;
  const SourceTransport transport(net::TlsContext::create(std::nullopt)->icecast_config(),
                                  {test::loopback_resolver(), t});
  EXPECT_EQ(transport.open_detailed(tls_request("localhost", silent.port()), {}).error(),
            ConnectError::timeout("TLS handshake: timed out"));
  EXPECT_EQ(transport.open_detailed(tls_request("bad_name!", silent.port()), {}).error(),
            ConnectError::tls("invalid server name bad_name!: invalid dns name"));
}

TEST_F(TlsConnect, StopHandleEndsABlockedReadAndWritesNeverRaiseSigpipe) {
  auto server = testkit::tls_server(
      ca.issue({"localhost"}),
      {{Step::read_head(), Step::write(kOk), Step::hold()},
       {Step::read_head(), Step::write(kOk), Step::delay(200ms), Step::reset()}});
  auto held = trusting->open_detailed(tls_request("localhost", server->port()), {});
  ASSERT_TRUE(held);
  auto handle = held->conn.tcp().shutdown_handle();
  ASSERT_TRUE(handle);
  // Declared after the handle it refers to, so the thread is joined before the handle is
  // destroyed.
  std::jthread stopper([&handle] {
    std::this_thread::sleep_for(100ms);
    handle->shutdown();
  });
  std::uint8_t buffer[16];
  const auto start = Clock::now();
  const auto got = held->conn.read(buffer);  // no read limit once open
  // The shutdown may surface as an error or as the end of the stream; either one ends the read.
  EXPECT_TRUE(!got || *got == 0);
  EXPECT_LT(Clock::now() - start, 5s);

  auto reset = trusting->open_detailed(tls_request("localhost", server->port()), {});
  ASSERT_TRUE(reset);
  // Lets the server finish its script, reset included, so that the writes below meet a dead
  // connection.
  ASSERT_TRUE(server->wait_idle(3s));
  std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would now end the test process
  bool failed = false;
  // A write may still be accepted before the reset shows, so up to 50 blocks of 4096 bytes go out,
  // 5 ms apart, until one fails.
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = !reset->conn.write_all(std::string(4096, 'x'));
    std::this_thread::sleep_for(5ms);
  }
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace korvale::icecast
