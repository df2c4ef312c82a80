/*
 * Puts the sender loop against a running Icecast server and checks what a listener receives, not
 * only what the sender reports. A background tone source encodes MP3 at playing speed into a
 * sink's feed, the sender carries the frames to a mount, and the tests read the mount back, count
 * and decode the frames, or ask the server for its statistics. The fixture's tests share one
 * server and one transport, so each keeps to its own mount, while signals and sinks are made anew
 * for each test. The dropped-link test starts a separate server, because it has to cut the network
 * under it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/encoder/lame.hpp"
#include "core/encoder/mp3frame.hpp"
#include "core/icecast/metadata_url.hpp"
#include "core/icecast/sink_handle.hpp"
#include "testing/eventually.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/icecast/test_helpers.hpp"
#include "testing/log_capture.hpp"
#include "testing/mp3/decode.hpp"
#include "testing/netns/net_namespace.hpp"
#include "testing/senders/senders.hpp"

namespace korvale::icecast {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::eventually;

constexpr std::uint32_t kRate = 44100;
// The byte counts in the tests rest on this rate: 128 kbit/s is 16,000 bytes a second, so 64 KiB
// is about 4.1 s of audio. A change here shifts those times and the frame-count bound in
// expect_whole_frames.
constexpr std::uint32_t kBitrate = 128;

// Encodes a 440 Hz tone with LAME at the pace of real audio and offers every frame to the feed,
// as the audio thread does.
class ToneSource {
 public:
  // The jthread hands its own stop token to the lambda, and its destructor requests the stop and
  // joins. A source declared after its sink is therefore finished before the handle is destroyed.
  explicit ToneSource(encoder::SinkFeed feed)
      : thread_([feed = std::move(feed)](std::stop_token stop) {
          auto encoder = encoder::Mp3Encoder::create(kBitrate, kRate);
          // Nothing is reported from this thread; without an encoder no frame is offered, and the
          // failure shows as missing audio at the listener.
          if (!encoder) return;
          // One MPEG-1 Layer III frame holds 1152 samples per channel, so a pass feeds the encoder
          // one frame's worth. The block is interleaved stereo, hence twice that many floats.
          constexpr std::size_t kBlock = 1152;
          std::vector<float> block(kBlock * 2);
          std::vector<encoder::Mp3Frame> frames;
          double phase = 0;
          auto next = Clock::now();
          while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < kBlock; ++i) {
              const auto v = static_cast<float>(0.3 * std::sin(phase));
              block[2 * i] = block[2 * i + 1] = v;
              phase += 2 * std::numbers::pi * 440.0 / kRate;
            }
            frames.clear();
            encoder->encode(block, frames);
            for (const auto& f : frames) feed.offer(f);
            // 1152 * 1,000,000 / 44,100 gives 26,122 microseconds a block. Adding to the previous
            // deadline instead of to the current time keeps encoding time from piling up as drift.
            next += std::chrono::microseconds(kBlock * 1'000'000 / kRate);
            std::this_thread::sleep_until(next);
          }
        }) {}

 private:
  std::jthread thread_;
};

// The audio from the first frame header on must be a run of whole frames of our format.
void expect_whole_frames(const std::string& audio) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(audio.data()),
                                            audio.size());
  std::size_t start = 0;
  // A listener may join in the middle of a frame, so leading bytes are skipped until a boundary is
  // found. The size check keeps at least five bytes in the subspan.
  while (start + 4 < bytes.size() && !encoder::starts_on_frame_boundary(bytes.subspan(start))) {
    ++start;
  }
  ASSERT_LT(start, 2000u) << "no frame found";
  const auto frames = encoder::count_frames(bytes.subspan(start));
  EXPECT_TRUE(frames.clean) << "a frame was cut or merged";
  // A frame at 128 kbit/s and 44.1 kHz is 417 or 418 bytes (144 * 128,000 / 44,100 = 417.96).
  // Dividing by 500 leaves room for the skipped start and a cut end: 65,536 bytes must hold more
  // than 131 frames, where about 156 fit.
  EXPECT_GT(frames.count, audio.size() / 500);
  const auto header = encoder::FrameHeader::parse(bytes.subspan(start));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->bitrate, kBitrate);
  EXPECT_EQ(header->sample_rate, kRate);
  EXPECT_EQ(header->channels, 2);
}

class SinkPeer : public ::testing::Test {
 protected:
  // On a failed start transport_ stays null, and SetUp then skips the tests instead of letting
  // each one time out.
  static void SetUpTestSuite() {
    server_ = new testkit::IcecastServer();
    if (auto started = server_->start(); !started) {
      ADD_FAILURE() << started.error();
      return;
    }
    transport_ = std::make_shared<const SourceTransport>(
        nullptr, SourceTransport::Options{net::system_resolver(), Timings{}});
  }
  static void TearDownTestSuite() {
    transport_.reset();
    delete server_;
  }
  void SetUp() override {
    if (!server_->running() || !transport_) GTEST_SKIP() << "icecast2 did not start";
  }

  static SinkSpec spec(const std::string& mount) {
    SinkSpec s;
    s.stream_id = 1;
    s.stream_name = "Peer";
    s.target = "icecast2";
    s.request = test::icecast_request(server_->port());
    s.request.host = server_->host();
    s.request.mount = mount;
    s.request.password = server_->options().source_password;
    s.request.sample_rate = kRate;
    s.request.bitrate = kBitrate;
    // 128 * 375 / 2 is 24,000 bytes, or 1.5 s of audio at this bitrate. A small buffer matters
    // because writes succeed for as long as it still takes data, which hides a stalled server.
    s.request.send_buffer = kBitrate * 375 / 2;
    return s;
  }

  SinkHandle spawn(SinkSpec s, SinkTimings timings = {}) {
    return testkit::spawn_sender(std::move(s), transport_, signals_, timings);
  }

  // Returns an empty string alike for a failed request, an absent mount and a mount without a
  // title, so callers can poll it. The text is the raw XML, with entities left escaped.
  static std::string title_of(const std::string& mount) {
    const auto status = server_->http_get("/admin/stats", true);
    if (!status) return {};
    const auto at = status->find("<source mount=\"" + mount + "\">");
    if (at == std::string::npos) return {};
    const auto open = status->find("<title>", at);
    const auto end = status->find("</source>", at);
    // A title found beyond this source's closing tag belongs to a later mount.
    if (open == std::string::npos || open > end) return {};
    const auto close = status->find("</title>", open);
    return status->substr(open + 7, close - open - 7);
  }

  // GoogleTest builds a new fixture object for each test, so the connection count starts afresh
  // and "at least 2" means a reconnect within that test.
  std::shared_ptr<api::Signals> signals_ = std::make_shared<api::Signals>();
  static testkit::IcecastServer* server_;
  static std::shared_ptr<const SourceTransport> transport_;
};

testkit::IcecastServer* SinkPeer::server_ = nullptr;
std::shared_ptr<const SourceTransport> SinkPeer::transport_;

TEST_F(SinkPeer, AListenerDecodesWholeFramesOfTheAnnouncedFormat) {
  // Capture starts before the sender does, so that the password check at the end also covers what
  // is logged while connecting.
  testkit::LogCapture logs;
  SinkHandle sink = spawn(spec("/peer"));
  ToneSource source(sink.feed());
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }, 10s));
  ASSERT_TRUE(server_->wait_for_mount("/peer", true, 5s));
  std::this_thread::sleep_for(1s);

  const auto audio = server_->listen("/peer", 64 * 1024);  // about 4 s
  ASSERT_TRUE(audio);
  expect_whole_frames(*audio);
  const auto decoded = testkit::decode_mp3(*audio);
  EXPECT_TRUE(decoded.clean);
  EXPECT_EQ(decoded.rate, kRate);
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.info.bitrate, static_cast<int>(kBitrate));
  // Three seconds is 132,300 samples per channel; the 4.1 s requested leaves a margin for
  // incomplete frames at both ends.
  EXPECT_GT(decoded.frames(), 3u * kRate);
  EXPECT_GT(sink.status(true).bytes_sent, 30'000u);

  testkit::stop_sender(std::move(sink));
  EXPECT_TRUE(server_->wait_for_mount("/peer", false, 5s));
  EXPECT_EQ(logs.all_text().find(server_->options().source_password), std::string::npos);
}

TEST_F(SinkPeer, ReconnectsByItselfWhenTheServerRestarts) {
  SinkTimings timings;
  // The sender multiplies each back-off delay by this, so a drawn delay of 8 s becomes 2 s.
  timings.backoff_scale = 0.25;
  SinkHandle sink = spawn(spec("/restart"), timings);
  ToneSource source(sink.feed());
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }, 10s));
  // Shows that audio really flows before the restart, as being connected alone does not.
  ASSERT_TRUE(server_->listen("/restart", 8192));

  ASSERT_TRUE(server_->restart()) << server_->log_text();
  // On a loaded machine the sender may be back before restart() returns, so the gap is not
  // watched for: a second connection is what shows the reconnect.
  ASSERT_TRUE(
      eventually([&] { return signals_->sink_connects.load() >= 2 && sink.is_connected(); }, 30s));
  // The sender counts every attempt after the first, failed ones included, so the exact number
  // depends on how long the server is away.
  EXPECT_GE(sink.status(false).reconnects, 1u);
  EXPECT_GE(signals_->sink_connects.load(), 2u);
  ASSERT_TRUE(server_->wait_for_mount("/restart", true, 5s));
  std::this_thread::sleep_for(1s);
  const auto audio = server_->listen("/restart", 32 * 1024);
  ASSERT_TRUE(audio);
  expect_whole_frames(*audio);
  EXPECT_TRUE(testkit::decode_mp3(*audio).clean);
  testkit::stop_sender(std::move(sink));
}

TEST_F(SinkPeer, TheMetadataAddressesChangeTheTitle) {
  testkit::LogCapture logs;
  SinkHandle icecast = spawn(spec("/meta"));
  SinkSpec shoutcast_spec = spec(server_->options().shoutcast_mount);
  shoutcast_spec.request.dialect = Shoutcast1{};
  SinkHandle shoutcast = spawn(shoutcast_spec);
  ToneSource a(icecast.feed()), b(shoutcast.feed());
  ASSERT_TRUE(eventually([&] { return icecast.is_connected() && shoutcast.is_connected(); }, 10s));
  ASSERT_TRUE(server_->wait_for_mount("/meta", true, 5s));

  // The server's admin interface is asked with the address's path and query.
  const auto path_of = [](const std::string& url) {
    return url.substr(url.find('/', url.find("://") + 3));
  };
  const auto& r = icecast.spec().request;
  const auto reply = server_->http_get(
      path_of(metadata_url(r.host, r.port, r.tls, r.mount, "A & B - Tune")), true);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("<return>1</return>"), std::string::npos) << *reply;
  // Each look asks the server for its statistics: not too often.
  EXPECT_TRUE(eventually([&] { return title_of("/meta") == "A &amp; B - Tune"; }, 5s, 20ms))
      << title_of("/meta");

  const auto& s = shoutcast.spec().request;
  // This address is built with the source password in it, unlike the one above, which makes the
  // log check at the end count here.
  ASSERT_TRUE(server_->http_get(path_of(shoutcast_metadata_url(
      s.host, s.port, s.tls, std::nullopt, s.password, "Caf\xC3\xA9 ~ 100% live"))));
  const auto mount = server_->options().shoutcast_mount;
  EXPECT_TRUE(eventually([&] { return !title_of(mount).empty(); }, 5s, 20ms));
  // Only the ASCII tail is compared; its percent sign has to survive being escaped in the query.
  EXPECT_NE(title_of(mount).find("100% live"), std::string::npos) << title_of(mount);

  std::vector<SinkHandle> both;
  both.push_back(std::move(icecast));
  both.push_back(std::move(shoutcast));
  stop_all(std::move(both));
  EXPECT_EQ(logs.all_text().find(server_->options().source_password), std::string::npos);
}

TEST_F(SinkPeer, ABusyMountIsRecognisedAndTakenOnceFree) {
  SinkHandle first = spawn(spec("/busy"));
  ToneSource source(first.feed());
  ASSERT_TRUE(eventually([&] { return first.is_connected(); }, 10s));

  // The service's master (classified) and the user's own server (diagnosed) alike.
  SinkSpec own = spec("/busy");
  // With a kind set, the sender probes the server after a failed attempt and diagnoses the answer;
  // without one it classifies the connect error directly. Both paths must end in the same state
  // and code.
  own.kind = api::ServerKind::Icecast;
  for (SinkSpec second_spec : {spec("/busy"), own}) {
    SinkHandle second = spawn(second_spec);
    ASSERT_TRUE(
        eventually([&] { return second.status(false).state == api::SinkState::MountBusy; }, 10s))
        << second.status(false).error.value_or("");
    EXPECT_EQ(second.status(false).error_code, "mount_busy");
    // Stopped before the next round, so that a single contender at a time faces the holder of the
    // mount.
    testkit::stop_sender(std::move(second));
  }

  // A take-over: the second keeps trying and gets the mount soon after the first lets go.
  SinkHandle second = spawn(spec("/busy"));
  ToneSource second_source(second.feed());
  ASSERT_TRUE(
      eventually([&] { return second.status(false).state == api::SinkState::MountBusy; }, 10s));
  testkit::stop_sender(std::move(first));
  // A busy mount is retried at its own delay and does not advance the back-off, so the earlier
  // refusals do not lengthen this wait.
  EXPECT_TRUE(eventually([&] { return second.is_connected(); }, 5s));
  testkit::stop_sender(std::move(second));
}

// The server in a network namespace of the test's own, whose link goes down while on air:
// nothing is acknowledged any more, and the target must show it within seconds, not minutes
// (no write blocks while the send buffer still takes audio), then come back with the link.
TEST(SinkLink, ADroppedLinkShowsAsAFailureWithinSecondsAndComesBack) {
  // Declared before the server, so it is destroyed after it: the server runs inside this
  // namespace.
  auto ns = testkit::NetNamespace::create();
  if (!ns) {
    GTEST_SKIP() << "network namespaces are not allowed here, so the dropped link is not tested: "
                 << ns.error();
  }
  testkit::IcecastServer::Options options;
  options.address = ns->peer_address();
  options.launcher = ns->exec_prefix();
  options.source_timeout_s = 3;  // the old source is gone by the time the link is back
  testkit::IcecastServer server(options);
  ASSERT_TRUE(server.start()) << server.log_text();
  const auto transport = std::make_shared<const SourceTransport>(
      nullptr, SourceTransport::Options{net::system_resolver(), Timings{}});
  SinkSpec s;
  s.stream_id = 1;
  s.target = "netns";
  s.request = test::icecast_request(server.port());
  s.request.host = server.host();
  s.request.mount = "/link";
  s.request.password = server.options().source_password;
  s.request.sample_rate = kRate;
  s.request.bitrate = kBitrate;
  s.request.send_buffer = kBitrate * 375 / 2;
  SinkTimings timings;
  timings.backoff_scale = 0.25;
  const auto signals = std::make_shared<api::Signals>();
  SinkHandle sink = testkit::spawn_sender(std::move(s), transport, signals, timings);
  ToneSource source(sink.feed());
  ASSERT_TRUE(eventually([&] { return sink.is_connected(); }, 10s));
  ASSERT_TRUE(server.listen("/link", 16 * 1024));

  ASSERT_TRUE(ns->set_link(false));
  const auto dropped = Clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        const auto status = sink.status(false);
        // The error code is required too, because a state other than Connected does not by itself
        // tell the user of a failure.
        return status.state != api::SinkState::Connected && status.error_code;
      },
      60s))
      << "still " << api::log_name(sink.status(false).state) << " a minute after the link went";
  // The cast drops fractions, so 10.9 s still counts as 10. The wait above runs to 60 s so that a
  // late report fails here with its measured time.
  const auto shown = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - dropped);
  // About 10 s: the unacknowledged limit with a margin (a blocked write took 12 s here).
  EXPECT_LE(shown, 10s) << "the dropped link showed only after " << shown.count() << " s";

  ASSERT_TRUE(ns->set_link(true));
  // Attempts made while the link was down have lengthened the back-off, which resets only after a
  // connection has lasted long enough; hence the generous limit.
  ASSERT_TRUE(
      eventually([&] { return signals->sink_connects.load() >= 2 && sink.is_connected(); }, 90s))
      << sink.status(false).error.value_or("");
  EXPECT_TRUE(server.listen("/link", 16 * 1024));
  testkit::stop_sender(std::move(sink));
}

}  // namespace
}  // namespace korvale::icecast
