#include "core/icecast/sink_handle.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/icecast/sink_loop.hpp"
#include "core/net/tls_context.hpp"
#include "testing/eventually.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/log_capture.hpp"
#include "testing/manual_clock.hpp"
#include "testing/senders/senders.hpp"
#include "testing/tcp/scripted_server.hpp"
#include "testing/threads.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using api::SinkState;
using testkit::eventually;
using testkit::Script;
using testkit::ScriptedServer;
using testkit::Step;
using testkit::stop_sender;
using Clock = std::chrono::steady_clock;

const std::string kOk = "HTTP/1.0 200 OK\r\n\r\n";

Script accepting() { return {Step::read_head(), Step::write(kOk), Step::hold()}; }
Script refusing(const std::string& reply) {
  return {Step::read_head(), Step::write(reply), Step::close()};
}
const std::string kBusy403 =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<b>Mountpoint in use</b>\r\n";
const std::string kError500 = "HTTP/1.0 500 Internal Server Error\r\n\r\n";

encoder::Frame frame_of(char byte, std::size_t size) {
  return std::make_shared<const std::vector<std::uint8_t>>(size, static_cast<std::uint8_t>(byte));
}

// Short intervals: back-off steps of 20, 40, 80 ms ...
SinkTimings fast_sink_timings() {
  SinkTimings t;
  t.backoff_scale = 0.01;
  return t;
}

// What a connection's bytes hold after the request head: the audio.
std::string audio_of(const std::string& received) {
  const auto end = received.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : received.substr(end + 4);
}

std::string field(const log::Entry& entry, std::string_view name) {
  for (const auto& f : entry.fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

// The "sink state" lines (of one target, when given), as "State:error" texts in order.
std::vector<std::string> state_lines(const testkit::LogCapture& logs,
                                     std::string_view target = {}) {
  std::vector<std::string> out;
  for (const auto& e : logs.entries()) {
    if (e.message != "sink state" || (!target.empty() && field(e, "target") != target)) continue;
    const std::string state = field(e, "state"), error = field(e, "error");
    out.push_back(error.empty() ? state : state + ":" + error);
  }
  return out;
}

class SinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<api::Signals> signals = std::make_shared<api::Signals>();

  std::shared_ptr<const SourceTransport> transport(Timings timings = test::fast_timings()) {
    return std::make_shared<const SourceTransport>(
        nullptr, SourceTransport::Options{test::loopback_resolver(), timings});
  }

  SinkSpec spec(std::uint16_t port) {
    SinkSpec s;
    s.stream_id = 7;
    s.stream_name = "Morning";
    s.target = "main";
    s.request = test::icecast_request(port);
    s.request.send_buffer = 16384;  // so that a server that stops reading stalls us quickly
    return s;
  }

  SinkHandle spawn(SinkSpec s, std::shared_ptr<const SourceTransport> t,
                   SinkTimings timings = fast_sink_timings()) {
    return testkit::spawn_sender(std::move(s), std::move(t), signals, timings);
  }
};

TEST_F(SinkTest, SendsFramesInOrderOnceConnectedAndEndsIdle) {
  testkit::LogCapture logs;
  ScriptedServer server({{Step::read_head(), Step::delay(300ms), Step::write(kOk), Step::hold()}});
  SinkSpec s = spec(server.port());
  s.target = "Main Target Long";
  s.profile_id = "p1";
  s.listen_url = "http://radio.example/live";
  SinkHandle sink = spawn(s, transport());
  // The system keeps 15 bytes of "sink-7-Main Target Long".
  EXPECT_TRUE(eventually([] { return testkit::threads_named("sink-7-Main Tar") == 1; }));

  const auto status = sink.status(false);
  EXPECT_EQ(status.state, SinkState::Connecting);
  EXPECT_EQ(status.stream_id, 7);
  EXPECT_EQ(status.stream_name, "Morning");
  EXPECT_EQ(status.mount, "/live");
  EXPECT_EQ(status.bitrate, 128u);
  EXPECT_EQ(status.target, "Main Target Long");
  EXPECT_EQ(status.profile_id, "p1");
  EXPECT_EQ(status.listen_url, "http://radio.example/live");
  EXPECT_FALSE(sink.connected_since());

  // Offered before the connection is up: not taken.
  ASSERT_TRUE(server.wait_for_connections(1, 5s));
  sink.feed().offer(frame_of('x', 10));

  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  EXPECT_EQ(signals->sink_connects.load(), 1u);
  EXPECT_EQ(sink.connected_since(), sink.status(false).since);
  const encoder::SinkFeed feed = sink.feed();
  for (char c : {'a', 'b', 'c'}) feed.offer(frame_of(c, 1000));
  ASSERT_TRUE(eventually([&] { return audio_of(server.received(0)).size() == 3000; }));
  EXPECT_EQ(audio_of(server.received(0)),
            std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
  // The server can read the bytes before the sender has counted them.
  EXPECT_TRUE(eventually([&] { return sink.status(true).bytes_sent == 3000u; }));
  EXPECT_EQ(sink.status(false).bytes_sent, 0u);

  stop_sender(std::move(sink));
  EXPECT_EQ(state_lines(logs), (std::vector<std::string>{"Connected", "Idle"}));
}

TEST_F(SinkTest, CountsEveryAttemptAfterTheFirstAndShowsEachFailure) {
  testkit::LogCapture logs;
  ScriptedServer server(
      {refusing(kError500), refusing(kError500), refusing(kError500), accepting()});
  SinkHandle sink = spawn(spec(server.port()), transport());
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  // A state's log line follows its change once the status lock is released.
  ASSERT_TRUE(eventually([&] { return state_lines(logs).size() >= 7; }));
  EXPECT_EQ(sink.status(false).reconnects, 3u);
  EXPECT_EQ(server.connections(), 4u);
  const std::string failed = "Error:HTTP 500: Internal Server Error";
  EXPECT_EQ(state_lines(logs), (std::vector<std::string>{failed, "Connecting", failed, "Connecting",
                                                         failed, "Connecting", "Connected"}));
  stop_sender(std::move(sink));
}

TEST_F(SinkTest, TheUsersOwnServerGetsADiagnosis) {
  ScriptedServer server(
      {refusing("HTTP/1.0 401 Authentication Required\r\n"
                "WWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n")});
  SinkSpec s = spec(server.port());
  s.kind = api::ServerKind::Icecast;
  SinkHandle sink = spawn(s, transport(), SinkTimings{});  // no second attempt within 1.6 s
  ASSERT_TRUE(eventually([&] { return sink.status(false).state == SinkState::AuthFailed; }));
  const auto status = sink.status(false);
  EXPECT_EQ(status.error_code, "wrong_password");
  EXPECT_EQ(status.error, "wrong user name or password (HTTP 401 Authentication Required)");
  stop_sender(std::move(sink));
}

TEST_F(SinkTest, ARequestThatCannotBeSentIsShownAtOnceAndNeverProbed) {
  ScriptedServer server({accepting(), accepting(), accepting()});
  SinkSpec s = spec(server.port());
  s.kind = api::ServerKind::Icecast;  // a user's own server: a failure would be probed
  s.request.mount = "/live\r\nX-Forged: 1";
  SinkTimings timings;
  timings.backoff_scale = 0.05;  // steps of 0.1, 0.2 ... s; the longest 1.2-1.5 s
  SinkHandle sink = spawn(s, transport(), timings);
  ASSERT_TRUE(eventually([&] { return sink.status(false).state == SinkState::Error; }));
  const auto shown = Clock::now();
  const auto status = sink.status(false);
  EXPECT_EQ(status.error_code, "protocol");
  EXPECT_EQ(status.error, "invalid request: the mount contains a control character");
  EXPECT_EQ(server.connections(), 0u);

  // It can never succeed: the next attempt waits for the longest back-off step, not the first.
  std::this_thread::sleep_until(shown + 800ms);
  EXPECT_EQ(sink.status(false).reconnects, 0u);
  EXPECT_TRUE(eventually([&] { return sink.status(false).reconnects >= 1; }));
  EXPECT_EQ(server.connections(), 0u);
  stop_sender(std::move(sink));
}

TEST_F(SinkTest, WaitsItsBackOffOnItsOwnClockAndStampsItsStatesWithIt) {
  ScriptedServer server({refusing(kError500), accepting()});
  auto clock = std::make_shared<testkit::ManualClock>();
  SinkHandle sink =
      testkit::spawn_sender(spec(server.port()), transport(), signals, SinkTimings{}, clock);
  ASSERT_TRUE(eventually([&] { return sink.status(false).state == SinkState::Error; }));
  EXPECT_EQ(sink.status(false).since, "2024-03-05T07:08:09Z");
  // The first back-off step is 1.6 to 2.4 s of the sender's clock, which stands still.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.connections(), 1u);
  clock->advance(3s);
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  EXPECT_EQ(sink.connected_since(), "2024-03-05T07:08:12Z");
  stop_sender(std::move(sink));
}

// The wait used to poll its queue every few milliseconds: some 400 wake-ups in a 2 s back-off.
TEST_F(SinkTest, WaitingOutABackOffTheSenderSleepsUntilItsDeadline) {
  ScriptedServer server({refusing(kError500), accepting()});
  const SinkSpec s = spec(server.port());
  auto queue = std::make_shared<encoder::FrameQueue>(8);
  auto shared = std::make_shared<SinkShared>(identity_of(s), signals, util::system_clock(), queue);
  const encoder::SinkFeed feed(queue, shared);  // keeps the queue connected
  // The product's timings: a first back-off of 1.6 to 2.4 s, the clock read once a second.
  std::jthread sender(
      [&] { run_sender(s, transport(), shared, queue, SinkTimings{}, util::system_clock()); });
  ASSERT_TRUE(eventually([&] { return shared->status.status(false).state == SinkState::Error; }));
  const auto slept = queue->sleeps();
  ASSERT_TRUE(server.wait_for_connections(2, 30s));
  // Three slices of the wait, and a few receive time-outs once connected on a loaded machine.
  EXPECT_LE(queue->sleeps() - slept, 8u);
  shared->signal_stop();
}

TEST_F(SinkTest, AFullQueueDropsTheConnectionAndResumesAtLiveAudio) {
  testkit::LogCapture logs;
  // The first server reads nothing for a while, so the sender blocks and its queue fills up.
  ScriptedServer server(
      {{Step::read_head(), Step::write(kOk), Step::delay(500ms), Step::hold()}, accepting()});
  SinkHandle sink = spawn(spec(server.port()), transport());
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  const encoder::SinkFeed feed = sink.feed();
  // Offered until the sender gives the connection up: whatever is offered once it reconnects is
  // live audio of the new connection, which a slow loop on a loaded machine would still feed.
  const auto backlog = frame_of('o', 8192);
  for (int i = 0; i < 400 && sink.status(false).reconnects == 0; ++i) feed.offer(backlog);

  ASSERT_TRUE(server.wait_for_connections(2, 5s));
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  EXPECT_EQ(sink.status(false).reconnects, 1u);
  ASSERT_TRUE(eventually([&] { return state_lines(logs).size() >= 3; }));
  const auto lines = state_lines(logs);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Connecting:over the 3 s latency budget: reconnecting at live audio");
  ASSERT_TRUE(
      logs.contains(log::Level::warn, "over the 3 s latency budget: reconnecting at live audio"));

  // The new connection starts empty: only what is offered now arrives.
  feed.offer(frame_of('n', 100));
  ASSERT_TRUE(eventually([&] { return !audio_of(server.received(1)).empty(); }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(audio_of(server.received(1)), std::string(100, 'n'));
  stop_sender(std::move(sink));
}

// Offers a big frame every few milliseconds until destroyed.
class Feeder {
 public:
  explicit Feeder(encoder::SinkFeed feed, std::chrono::milliseconds every = 5ms)
      : thread_([feed = std::move(feed), every](std::stop_token stop) {
          const encoder::Frame frame = frame_of('f', 16384);
          while (!stop.stop_requested()) {
            feed.offer(frame);
            std::this_thread::sleep_for(every);
          }
        }) {}

 private:
  std::jthread thread_;
};

TEST_F(SinkTest, AStalledServerEndsInConnectionLostAfterTheWriteTimeOut) {
  testkit::LogCapture logs;
  ScriptedServer server({{Step::read_head(), Step::write(kOk), Step::delay(20s)}, accepting()});
  Timings timings = test::fast_timings();
  timings.write = 1000ms;
  SinkSpec s = spec(server.port());
  s.request.sample_rate = 192000;  // 500 frames of queue
  SinkHandle sink = spawn(s, transport(timings));
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  const auto connected = Clock::now();
  // Slow enough that the queue, made big through the rate, cannot fill up while the kernel's
  // buffers still trickle: the write time-out, not the latency budget, ends this connection.
  Feeder feeder(sink.feed(), 20ms);
  ASSERT_TRUE(eventually([&] { return sink.status(false).error_code == "connection_lost"; }, 15s));
  const auto took = Clock::now() - connected;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 8s);
  EXPECT_EQ(sink.status(false).error, "connection lost: write timed out");
  EXPECT_TRUE(logs.contains(log::Level::warn, "connection lost: write timed out"));
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  stop_sender(std::move(sink));
}

TEST_F(SinkTest, AStopEndsAWriteBlockedOnAStalledServer) {
  ScriptedServer server({{Step::read_head(), Step::write(kOk), Step::delay(30s)}});
  Timings timings = test::fast_timings();
  timings.write = 30000ms;  // only the stop can end the write
  SinkHandle sink = spawn(spec(server.port()), transport(timings));
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }));
  {
    Feeder feeder(sink.feed());
    // Blocked: nothing more gets written.
    std::uint64_t last = 1;
    ASSERT_TRUE(eventually(
        [&] {
          const auto now = sink.status(true).bytes_sent;
          const bool still = now == last && now > 0;
          last = now;
          std::this_thread::sleep_for(100ms);
          return still;
        },
        10s));
  }
  const auto before = Clock::now();
  sink.signal_stop();
  ASSERT_TRUE(eventually([&] { return sink.status(false).state == SinkState::Idle; }, 5s));
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_EQ(sink.status(false).error_code, std::nullopt);
  EXPECT_EQ(sink.status(false).error, std::nullopt);
  stop_sender(std::move(sink));
}

TEST_F(SinkTest, AStopEndsARetryWaitAtOnce) {
  ScriptedServer server({refusing(kError500)});
  SinkTimings timings;  // the product's back-off: 2 s before the next attempt
  SinkHandle sink = spawn(spec(server.port()), transport(), timings);
  ASSERT_TRUE(eventually([&] { return sink.status(false).state == SinkState::Error; }));
  const auto before = Clock::now();
  stop_sender(std::move(sink));
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(SinkTest, ALongConnectionResetsTheBackOff) {
  // Two refusals (back-off steps 1 and 2), then a connection that the server resets after
  // 400 ms: the delay after it is step 1 again only when the connection counted as long.
  struct Case {
    std::chrono::milliseconds reset_after;
    double min_retry, max_retry;
  };
  for (const Case c : {Case{200ms, 0.15, 0.25}, Case{5000ms, 0.6, 1.0}}) {
    testkit::LogCapture logs;
    ScriptedServer server({refusing(kError500),
                           refusing(kError500),
                           {Step::read_head(), Step::write(kOk), Step::delay(400ms), Step::reset()},
                           accepting()});
    SinkTimings timings;
    timings.backoff_scale = 0.1;
    timings.reset_after = c.reset_after;
    SinkHandle sink = spawn(spec(server.port()), transport(), timings);
    Feeder feeder(sink.feed());
    ASSERT_TRUE(server.wait_for_connections(4, 10s));
    std::optional<double> retry;
    for (const auto& e : logs.entries()) {
      if (!e.message.starts_with("connection lost: ")) continue;
      for (const auto& f : e.fields) {
        if (f.name == "retry_in") retry = std::stod(f.value);
      }
    }
    ASSERT_TRUE(retry);
    EXPECT_GE(*retry, c.min_retry) << c.reset_after.count();
    EXPECT_LE(*retry, c.max_retry) << c.reset_after.count();
    stop_sender(std::move(sink));
  }
}

// Records when each connection was accepted, to see the rhythm of retries.
class AcceptTimes {
 public:
  testkit::Wrap wrap() {
    return [this](int fd, testkit::ConnectionRecord&) -> std::unique_ptr<testkit::Channel> {
      {
        std::lock_guard lock(mutex_);
        times_.push_back(Clock::now());
      }
      return std::make_unique<Plain>(fd);
    };
  }
  // Gaps between consecutive connections, seen from `start`.
  std::vector<std::pair<double, double>> gaps(Clock::time_point start) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 1; i < times_.size(); ++i) {
      const auto at = std::chrono::duration<double>(times_[i - 1] - start).count();
      const auto gap = std::chrono::duration<double>(times_[i] - times_[i - 1]).count();
      out.emplace_back(at, gap);
    }
    return out;
  }

 private:
  class Plain : public testkit::Channel {
   public:
    explicit Plain(int fd) : fd_(fd) {}
    long read(void* b, std::size_t n) override { return ::recv(fd_, b, n, 0); }
    long write(const void* b, std::size_t n) override { return ::send(fd_, b, n, MSG_NOSIGNAL); }

   private:
    int fd_;
  };
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

TEST_F(SinkTest, ABusyMountIsRetriedQuicklyThenInWindowsThenSlowly) {
  // Shortened: 50 ms retries for 400 ms, 200 ms retries inside a window of 1.2 s, then 1 minute.
  SinkTimings timings = fast_sink_timings();
  timings.busy_quick_window = 400ms;
  timings.busy_quick = 50ms;
  timings.busy_window = 200ms;
  timings.grace = 1200ms;
  enum class Start { fresh, resuming, taking_over };
  for (const Start start_kind : {Start::fresh, Start::resuming, Start::taking_over}) {
    AcceptTimes accepts;
    ScriptedServer server(ScriptedServer::Options{std::vector<Script>(60, refusing(kBusy403)),
                                                  "127.0.0.1", accepts.wrap()});
    SinkSpec s = spec(server.port());
    const auto start = Clock::now();
    s.resuming = start_kind == Start::resuming;
    if (start_kind == Start::taking_over) s.busy_until = start + 1200ms;
    SinkHandle sink = spawn(s, transport(), timings);
    ASSERT_TRUE(eventually([&] { return sink.status(false).state == SinkState::MountBusy; }));
    EXPECT_EQ(sink.status(false).error_code, "mount_busy");
    std::this_thread::sleep_for(2500ms);
    stop_sender(std::move(sink));

    // Every retry seen came at the rhythm of its moment; after the windows the next one is a
    // minute away, so none follows within the test. The sender's clock starts a little after
    // `start` and it picks the delay once the refusal is read, so an attempt close to a window's
    // end may take the rhythm on either side of it.
    const double window_end = start_kind == Start::fresh ? 0.4 : 1.2;
    const auto rhythm = [&](double at) { return at < 0.4 ? 0.05 : at < window_end ? 0.2 : 60.0; };
    constexpr double kSlack = 0.1;
    const auto gaps = accepts.gaps(start);
    // Some 8 quick retries fit the shortest window; under a sanitizer on a loaded machine each
    // attempt can take a good part of its 50 ms, so fewer are seen. Their rhythm is the check.
    ASSERT_GE(gaps.size(), 3u);
    for (const auto& [at, gap] : gaps) {
      EXPECT_GE(gap, rhythm(at - kSlack) * 0.9) << "attempt at " << at << " s";
      EXPECT_LT(gap, rhythm(at + kSlack) + 0.25) << "attempt at " << at << " s";
    }
    const double last_attempt = gaps.back().first + gaps.back().second;
    EXPECT_GE(last_attempt, window_end - 0.05);
  }
}

TEST_F(SinkTest, StopAllGivesUpOnAThreadStuckInATlsHandshake) {
  testkit::LogCapture logs;
  // The server takes the TLS client hello and never answers it.
  ScriptedServer hung({{Step::hold()}});
  ScriptedServer fine({accepting()});
  auto context = net::TlsContext::create(std::nullopt);
  ASSERT_TRUE(context) << context.error();
  Timings timings = test::fast_timings();
  timings.read = 3000ms;
  // Held here, so that the thread left behind never frees OpenSSL objects after the test ended.
  const auto tls_config = context->icecast_config();
  auto tls_transport = std::make_shared<const SourceTransport>(
      tls_config, SourceTransport::Options{test::loopback_resolver(), timings});
  const std::weak_ptr<const SourceTransport> transport_left = tls_transport;

  SinkSpec stuck = spec(hung.port());
  stuck.request.tls = true;
  stuck.target = "stuck";
  stuck.request.mount = "/stuck";
  std::vector<SinkHandle> sinks;
  sinks.push_back(spawn(stuck, tls_transport));
  sinks.push_back(spawn(spec(fine.port()), transport()));
  ASSERT_TRUE(hung.wait_for_connections(1, 5s));
  ASSERT_TRUE(eventually([&] { return sinks[1].is_connected(); }));
  std::this_thread::sleep_for(100ms);  // the first is inside its handshake now

  const auto before = Clock::now();
  stop_all(std::move(sinks), 300ms);
  const auto took = Clock::now() - before;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
  ASSERT_EQ(logs.count("sink thread did not exit in time (stopped, holds no mount)"), 1u);
  for (const auto& e : logs.entries()) {
    if (!e.message.starts_with("sink thread did not exit")) continue;
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].value, "stuck");
    EXPECT_EQ(e.fields[1].value, "/stuck");
  }
  // Left alone, it still ends once its handshake fails, and without a failure shown.
  EXPECT_TRUE(eventually([&] { return !state_lines(logs, "stuck").empty(); }, 10s));
  EXPECT_EQ(state_lines(logs, "stuck"), std::vector<std::string>{"Idle"});
  // It lets go of the transport as it ends; the process's exit (OpenSSL's clean-up) must not
  // meet it half-way.
  tls_transport.reset();
  EXPECT_TRUE(eventually([&] { return transport_left.expired(); }, 10s));
}

}  // namespace
}  // namespace korvale::icecast
