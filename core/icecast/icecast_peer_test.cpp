/*
 * Opens streams through one SourceTransport to a running icecast2 and checks what comes back: a
 * connection with its banner, or a ConnectError with its exact text. Accepted streams are also
 * looked up on the server by mount, going on air and, in some tests, leaving it. The fixture's
 * tests share the server and the transport, and the restart test restarts that shared server. The
 * last test stands outside the fixture with a server of its own, because it stops it and gives its
 * port to another.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <utility>

#include "core/icecast/source_transport.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/tcp/scripted_server.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;

// One icecast2 for the whole suite; each test uses mounts of its own.
class IcecastPeer : public ::testing::Test {
 protected:
  // A failed ASSERT merely leaves this function, so a start or TLS context that fails leaves
  // transport_ null; SetUp looks for that before any test body can use it.
  static void SetUpTestSuite() {
    server_ = new testkit::IcecastServer();
    auto started = server_->start();
    ASSERT_TRUE(started) << started.error();
    auto context = net::TlsContext::create(server_->ca_file());
    ASSERT_TRUE(context) << context.error();
    Timings t = test::fast_timings();
    // With this limit judge() caps a single read of a refusal's body, and it is the read time-out
    // that an accepted connection is left with.
    t.read = 1000ms;
    transport_ = new SourceTransport(context->icecast_config(), {net::system_resolver(), t});
  }
  // Deleting null does nothing, so this also holds after a setup that stopped halfway.
  static void TearDownTestSuite() {
    delete transport_;
    delete server_;
  }
  void SetUp() override {
    // Runs before every test of the fixture, so tests that follow a failed restart are skipped as
    // well.
    if (!server_->running() || transport_ == nullptr) GTEST_SKIP() << "icecast2 did not start";
  }

  // Returns a fresh request that the server will accept, with the port read from the server at
  // each call; tests then spoil or change single fields of it.
  static SourceRequest request(const std::string& mount) {
    SourceRequest r = test::icecast_request(server_->port());
    r.host = server_->host();
    r.mount = mount;
    r.password = server_->options().source_password;
    return r;
  }

  static testkit::IcecastServer* server_;
  static SourceTransport* transport_;
};

testkit::IcecastServer* IcecastPeer::server_ = nullptr;
SourceTransport* IcecastPeer::transport_ = nullptr;

// The three forms of the handshake: PUT over HTTP/1.1, the same with "Expect: 100-continue", and
// SOURCE over HTTP/1.0. Each has its own mount, so a mount left over from an earlier form cannot
// satisfy a later wait.
TEST_F(IcecastPeer, PutPutWithExpectAndSource) {
  struct Case {
    const char* mount;
    bool expect_continue;
    bool use_source;
  };
  for (const auto& c : {Case{"/put", false, false}, Case{"/put-expect", true, false},
                        Case{"/source", false, true}}) {
    SourceRequest r = request(c.mount);
    r.expect_continue = c.expect_continue;
    int hooks = 0;
    auto opened = transport_->open_icecast(r, c.use_source, [&hooks](net::TcpStream&) {
      ++hooks;
      return HookAnswer::proceed;
    });
    ASSERT_TRUE(opened) << c.mount << ": " << describe(opened.error());
    // One call per open, also with Expect, where the server may send an interim reply before the
    // final one.
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(opened->banner, std::nullopt);  // icecast 2.4 names itself only in refusals
    EXPECT_TRUE(server_->wait_for_mount(c.mount, true, 3s)) << c.mount;
    std::move(opened->conn).close();
    EXPECT_TRUE(server_->wait_for_mount(c.mount, false, 5s)) << c.mount;
  }
}

TEST_F(IcecastPeer, WrongPasswordIsRefusedWithBannerAndRealm) {
  SourceRequest r = request("/wrong-password");
  r.password = "not-the-password";
  const auto opened = transport_->open_detailed(r, {});
  ASSERT_FALSE(opened);
  ASSERT_TRUE(opened.error().rejection()) << describe(opened.error());
  const Rejection& refusal = *opened.error().rejection();
  // The parts come from judge(): from a status line ending in "401 Authentication Required" the
  // second word is the status and the rest the reason, while the body has lost its tags.
  EXPECT_EQ(refusal.status, 401);
  EXPECT_EQ(refusal.reason, "Authentication Required");
  EXPECT_EQ(refusal.banner, "Icecast 2.4.4");
  EXPECT_EQ(refusal.body, "You need to authenticate");
}

// The first connection must stay open until the second attempt has been judged, since it is what
// keeps the mount taken.
TEST_F(IcecastPeer, MountInUse) {
  auto first = transport_->open_detailed(request("/busy"), {});
  ASSERT_TRUE(first) << describe(first.error());
  const auto second = transport_->open_detailed(request("/busy"), {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            ConnectError::rejected({403, "Forbidden", "Mountpoint in use", "Icecast 2.4.4"}));
  std::move(first->conn).close();
}

TEST_F(IcecastPeer, ShoutcastV1OnThePortAfterTheConfiguredOne) {
  SourceRequest r = request("/ignored");
  r.dialect = Shoutcast1{};
  auto opened = transport_->open_detailed(r, {});
  ASSERT_TRUE(opened) << describe(opened.error());
  EXPECT_EQ(opened->banner, std::nullopt);
  // The stream shows up on the mount set in the server's options, not on r.mount, so the wait has
  // to name that one.
  EXPECT_TRUE(server_->wait_for_mount(server_->options().shoutcast_mount, true, 3s));
  std::move(opened->conn).close();
  EXPECT_TRUE(server_->wait_for_mount(server_->options().shoutcast_mount, false, 5s));

  r.password = "not-the-password";  // icecast hangs up without a word
  // With no status to report this is a protocol error, not a rejection as the wrong password gets
  // over PUT.
  EXPECT_EQ(transport_->open_detailed(r, {}).error(),
            ConnectError::protocol("connection closed by the server before any reply"));
}

TEST_F(IcecastPeer, TlsOnAndOffAgainstBothPorts) {
  SourceRequest on_tls_port = request("/tls");
  on_tls_port.port = server_->tls_port();
  on_tls_port.tls = true;
  auto opened = transport_->open_detailed(on_tls_port, {});
  ASSERT_TRUE(opened) << describe(opened.error());
  EXPECT_TRUE(opened->conn.is_tls());
  EXPECT_TRUE(server_->wait_for_mount("/tls", true, 3s));
  std::move(opened->conn).close();

  // The copy keeps the TLS port, so just the mount and the tls flag differ from the request that
  // worked.
  SourceRequest plain_to_tls = on_tls_port;
  plain_to_tls.mount = "/plain-to-tls";
  plain_to_tls.tls = false;
  auto failed = transport_->open_detailed(plain_to_tls, {});
  ASSERT_FALSE(failed);
  // This is the text of probe(), not the "the server answered with TLS" of read_reply. It can
  // appear only if the first failure was of kind io, timeout or protocol, as probe() tries a
  // handshake for no other kind.
  EXPECT_EQ(transport_->probe(plain_to_tls, failed.error()),
            ConnectError::tls_required(fmt::format("port {} expects TLS", server_->tls_port())))
      << describe(failed.error());

  SourceRequest tls_to_plain = request("/tls-to-plain");
  tls_to_plain.tls = true;
  failed = transport_->open_detailed(tls_to_plain, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      transport_->probe(tls_to_plain, failed.error()),
      ConnectError::tls_not_offered(fmt::format("port {} answers without TLS", server_->port())))
      << describe(failed.error());
}

TEST_F(IcecastPeer, RestartKeepsThePorts) {
  // Read before the restart, because request() asks the server for its port anew and would hide a
  // change.
  const auto port = server_->port();
  auto restarted = server_->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(server_->port(), port);
  auto opened = transport_->open_detailed(request("/after-restart"), {});
  ASSERT_TRUE(opened) << describe(opened.error());
  std::move(opened->conn).close();
}

// Another server that took the port meanwhile answers on it too: the start must not take it for
// this one, whose sources would then find nobody there once the other server is gone.
TEST(IcecastServerStart, APortHeldByAnotherServerIsNoStart) {
  testkit::IcecastServer server;
  auto started = server.start();
  ASSERT_TRUE(started) << started.error();
  // Frees the port while the object still knows its number, which the other server then takes.
  server.stop();
  {
    testkit::ScriptedServer::Options on_the_port;
    on_the_port.port = server.port();
    // Holds the port until the end of this block; its destruction there is what lets the last
    // restart succeed.
    const testkit::ScriptedServer other(std::move(on_the_port));
    auto restarted = server.restart();
    EXPECT_FALSE(restarted) << "the restart took the other server's port for its own:\n"
                            << server.log_text();
    if (!restarted) {
      // The failure must be about this very port, not some other trouble at start.
      EXPECT_NE(restarted.error().find(fmt::format("socket on port {}", server.port())),
                std::string::npos)
          << restarted.error();
    }
    EXPECT_FALSE(server.running());
  }
  // A failed restart must leave the object fit for another try once the port is free.
  auto again = server.restart();
  EXPECT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace korvale::icecast
