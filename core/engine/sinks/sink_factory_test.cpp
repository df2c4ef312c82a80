/*
 * Exercises stop_all against fake senders and SenderFactory against a scripted TCP server. The
 * first test keeps one fake sender from ending, then looks at who was signalled, who was joined
 * and what was logged. The second lets a real sender connect, reads its status and stops it
 * through the same stop_all. One helper builds the specs for both, and its target and mount come
 * back in the expectations.
 */
#include "core/engine/sinks/sink_factory.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/net/tls_context.hpp"
#include "testing/engine/fake_sinks.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/tcp/scripted_server.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;

icecast::SinkSpec spec(std::string target, std::uint16_t port = 8000) {
  icecast::SinkSpec s;
  s.stream_id = 7;
  s.stream_name = "Main";
  s.target = std::move(target);
  s.key = "7/" + s.target;
  s.request.host = "127.0.0.1";
  s.request.port = port;
  s.request.mount = "/live";
  s.request.username = "source";
  s.request.password = "source-secret";
  s.request.bitrate = 128;
  s.request.sample_rate = 44100;
  return s;
}

TEST(StopAll, SignalsEverySenderAndReportsTheOneThatDoesNotEnd) {
  testkit::LogCapture logs;
  auto signals = std::make_shared<api::Signals>();
  testkit::FakeSinkFactory factory;
  std::vector<SinkPtr> sinks;
  for (const char* target : {"a", "b", "c"}) sinks.push_back(*factory.spawn(spec(target), signals));
  const auto senders = factory.senders();
  senders[1]->hold_exit();

  // The two free senders end well within 50 ms, while b is held until release_exit below and so
  // must use up its limit.
  stop_all(std::move(sinks), 50ms);

  for (const auto& s : senders) EXPECT_TRUE(s->stop_signalled()) << s->spec().target;
  EXPECT_TRUE(senders[0]->joined());
  EXPECT_FALSE(senders[1]->joined());
  EXPECT_TRUE(senders[2]->joined()) << "a sender left running does not keep the others waiting";
  ASSERT_EQ(logs.count("sink thread did not exit in time (stopped, holds no mount)"), 1u);
  for (const auto& e : logs.entries()) {
    if (e.level != log::Level::warn) continue;
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].value, "b");
    EXPECT_EQ(e.fields[1].value, "/live");
  }
  // Released only after the checks, since joined() has to be seen false while b still hangs.
  senders[1]->release_exit();
}

TEST(SenderFactory, StartsARealSenderThatReportsThroughTheSignals) {
  // The server accepts the source and then holds the connection, so the sender stays connected
  // while its status is read.
  testkit::ScriptedServer server(
      {{testkit::Step::read_head(), testkit::Step::write("HTTP/1.0 200 OK\r\n\r\n"),
        testkit::Step::hold()}});
  auto tls = net::TlsContext::create(std::nullopt);
  ASSERT_TRUE(tls);
  auto transport = std::make_shared<const icecast::SourceTransport>(tls->icecast_config());
  auto signals = std::make_shared<api::Signals>();
  SenderFactory factory(transport);

  auto sink = factory.spawn(spec("master", server.port()), signals);
  ASSERT_TRUE(sink);
  ASSERT_TRUE(testkit::eventually([&] { return (*sink)->is_connected(); }));
  EXPECT_EQ(signals->sink_connects.load(), 1u);
  EXPECT_TRUE((*sink)->connected_since());
  const auto status = (*sink)->status(false);
  EXPECT_EQ(status.stream_id, 7);
  EXPECT_EQ(status.target, "master");
  EXPECT_EQ(status.mount, "/live");
  EXPECT_EQ((*sink)->spec().key, "7/master");

  // Capturing starts here so that the last check looks at the stop alone.
  testkit::LogCapture logs;
  std::vector<SinkPtr> sinks;
  sinks.push_back(std::move(*sink));
  stop_all(std::move(sinks), 10s);
  EXPECT_FALSE(logs.contains("did not exit in time"));
}

}  // namespace
}  // namespace korvale::engine
