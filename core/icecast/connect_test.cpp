/*
 * Runs connect_tcp() and SourceTransport against real loopback sockets. The servers follow
 * scripts, one list of steps per connection, and most tests replace the resolver so that one name
 * leads to chosen 127.x addresses. Covered are the order of addresses, the reported error, the
 * socket options, and how an open connection reacts to a shutdown or a reset.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <csignal>
#include <thread>

#include "core/icecast/connect_tcp.hpp"
#include "core/icecast/source_transport.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/tcp/full_listener.hpp"
#include "testing/tcp/scripted_server.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedServer;
using testkit::Step;
using Clock = std::chrono::steady_clock;

// The server exists only until the return, so its port was free to bind a moment ago and has no
// listener afterwards: connecting to it is refused.
std::uint16_t closed_port(const std::string& bind = "127.0.0.1") {
  ScriptedServer gone(ScriptedServer::Options{{}, bind, {}});
  return gone.port();
}

TEST(ConnectTcp, TriesEveryAddressInOrder) {
  ScriptedServer server({{Step::hold()}});
  // 127.0.0.2 refuses: the server listens on 127.0.0.1 only.
  auto stream = connect_tcp("radio.test", server.port(), 1s,
                            test::loopback_resolver({"127.0.0.2", "127.0.0.1"}));
  ASSERT_TRUE(stream) << describe(stream.error());
  // Shows that the connection arrived at this server, and so through the second address.
  EXPECT_TRUE(server.wait_for_connections(1, 2s));
}

TEST(ConnectTcp, ReportsOnlyTheLastFailure) {
  // Both addresses fail on the same port but in different ways, so swapping their order is enough
  // to tell which failure is reported.
  testkit::FullListener full;  // 127.0.0.1 never answers; 127.0.0.2 refuses
  const auto port = std::to_string(full.port());
  auto timeout_last = connect_tcp("radio.test", full.port(), 300ms,
                                  test::loopback_resolver({"127.0.0.2", "127.0.0.1"}));
  ASSERT_FALSE(timeout_last);
  EXPECT_EQ(timeout_last.error(),
            ConnectError::timeout("connect radio.test:" + port + ": timed out"));
  auto refused_last = connect_tcp("radio.test", full.port(), 300ms,
                                  test::loopback_resolver({"127.0.0.1", "127.0.0.2"}));
  ASSERT_FALSE(refused_last);
  EXPECT_EQ(refused_last.error(),
            ConnectError::refused("connect radio.test:" + port + ": Connection refused"));
}

TEST(ConnectTcp, ResolutionFailures) {
  // Two kinds of empty-handed lookup: this one returns an error whose text ends up in the message,
  // the next one succeeds with an empty list and gets "no address".
  const net::Resolver failing =
      [](const std::string&,
         std::uint16_t) -> std::expected<std::vector<net::SocketAddress>, std::string> {
    return std::unexpected("Name or service not known");
  };
  const net::Resolver empty = [](const std::string&, std::uint16_t)
      -> std::expected<std::vector<net::SocketAddress>, std::string> { return {}; };
  EXPECT_EQ(connect_tcp("gone.test", 8000, 1s, failing).error(),
            ConnectError::dns("resolve gone.test: Name or service not known"));
  EXPECT_EQ(connect_tcp("gone.test", 8000, 1s, empty).error(),
            ConnectError::dns("resolve gone.test: no address"));
}

TEST(ConnectTcp, Ipv6LiteralWithTheSystemResolver) {
  ScriptedServer server(ScriptedServer::Options{{{Step::hold()}}, "::1", {}});
  EXPECT_TRUE(connect_tcp("::1", server.port(), 1s, net::system_resolver()));
  // The address goes into the message as given, without brackets: "connect ::1:{port}".
  const auto port = closed_port("::1");
  EXPECT_EQ(connect_tcp("::1", port, 1s, net::system_resolver()).error(),
            ConnectError::refused(fmt::format("connect ::1:{}: Connection refused", port)));
}

int int_option(int fd, int level, int name) {
  // If getsockopt fails, -1 remains, which none of the expected values equals.
  int value = -1;
  socklen_t length = sizeof value;
  getsockopt(fd, level, name, &value, &length);
  return value;
}

long timeout_ms(int fd, int name) {
  timeval tv{};
  socklen_t length = sizeof tv;
  getsockopt(fd, SOL_SOCKET, name, &tv, &length);
  // Joins seconds and microseconds: 1 s and 500000 us give 1500 ms.
  return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

TEST(SourceTransportConnect, SocketOptions) {
  // Four scripts for four connections: the untouched one, the plain one and two with a set buffer
  // size.
  ScriptedServer server({{Step::hold()}, {Step::hold()}, {Step::hold()}, {Step::hold()}});
  const Timings t = test::fast_timings();
  const SourceTransport transport(nullptr, {test::loopback_resolver(), t});
  SourceRequest r = test::icecast_request(server.port());

  // Opened without the transport to learn the default send buffer of this machine. The plain
  // connection must report the same size, as its request is sent before send_buffer is set.
  auto untouched = connect_tcp(r.host, server.port(), 1s, test::loopback_resolver());
  ASSERT_TRUE(untouched);
  const int default_buffer = int_option(untouched->fd(), SOL_SOCKET, SO_SNDBUF);
  auto plain = transport.connect(r, server.port());
  ASSERT_TRUE(plain);
  const int fd = plain->tcp().fd();
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(timeout_ms(fd, SO_RCVTIMEO), t.read.count());
  EXPECT_EQ(timeout_ms(fd, SO_SNDTIMEO), t.write.count());
  EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_SNDBUF), default_buffer);

  // The effective size is the one asked for (1.5 s of 128 kbit/s, and the least we ask), not
  // twice it: about 1.5 s of audio waits in the kernel, never 3 s.
  for (const std::size_t bytes : {24000, 8192}) {
    r.send_buffer = bytes;
    auto sized = transport.connect(r, server.port());
    ASSERT_TRUE(sized);
    // Linux doubles the size passed to setsockopt and reports the doubled value, so the two are
    // equal only if the transport allows for that.
    EXPECT_EQ(int_option(sized->tcp().fd(), SOL_SOCKET, SO_SNDBUF), static_cast<int>(bytes));
  }
}

TEST(SourceConnStop, AShutdownHandleEndsABlockedReadFromAnotherThread) {
  ScriptedServer server({{Step::hold()}});
  const SourceTransport transport(nullptr, {test::loopback_resolver(), test::fast_timings()});
  auto conn = transport.connect(test::icecast_request(server.port()), server.port());
  ASSERT_TRUE(conn);
  // With the short test time-out left on, the read would end by itself and prove nothing about the
  // shutdown.
  ASSERT_TRUE(conn->tcp().set_read_timeout(std::nullopt));
  auto handle = conn->tcp().shutdown_handle();
  ASSERT_TRUE(handle);
  // Captures the handle by reference. The thread is declared after the handle, so it is joined
  // before the handle is destroyed. The pause gives the main thread time to block in read().
  std::jthread stopper([&handle] {
    std::this_thread::sleep_for(100ms);
    handle->shutdown();
  });
  const auto start = Clock::now();
  std::uint8_t buffer[16];
  auto got = conn->read(buffer);
  // Either outcome will do, an error or an end of stream; what matters is that the read returns.
  EXPECT_TRUE(!got || *got == 0);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(SourceConnWrite, APeerThatResetDoesNotRaiseSigpipe) {
  ScriptedServer server({{Step::reset()}});
  const SourceTransport transport(nullptr, {test::loopback_resolver(), test::fast_timings()});
  auto conn = transport.connect(test::icecast_request(server.port()), server.port());
  ASSERT_TRUE(conn);
  // Waits until the server has taken the connection and finished its script, so that the reset
  // comes before the writes.
  ASSERT_TRUE(server.wait_for_connections(1, 2s));
  ASSERT_TRUE(server.wait_idle(2s));
  std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would now end the test process
  bool failed = false;
  // A first write can still succeed locally before the reset is noticed, so up to 50 blocks of
  // 4096 bytes are sent, 5 ms apart, until one fails.
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = !conn->write_all(std::string(4096, 'x'));
    std::this_thread::sleep_for(5ms);
  }
  // Ignored from here on, so that a broken connection in a later test of this process does not end
  // it.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace korvale::icecast
