/*
 * Checks three things: the JSON form of a sink status, the cell that a running sender writes, and
 * the list built from server profiles. The cell tests share a fixture with a hand-driven clock,
 * real signals and a log capture, so one state change can be followed into the stored copy, the
 * dirty mark, the connect counter and the log. Reading the dirty mark also clears it, so the order
 * of those reads within a test matters.
 */
#include "core/api/sink_status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/api/sink_list.hpp"
#include "core/api/sink_status_cell.hpp"
#include "core/json/json.hpp"
#include "core/util/time.hpp"
#include "testing/log_capture.hpp"
#include "testing/log_probe.hpp"
#include "testing/manual_clock.hpp"

namespace korvale::api {
namespace {

using namespace std::chrono_literals;

TEST(SinkStatus, ReadsDefaultsAndBothForms) {
  EXPECT_EQ(json::from_text<SinkStatus>("{}"), SinkStatus{});
  EXPECT_EQ(json::from_text<SinkStatus>(R"({"error":null,"state":{"idle":null}})"), SinkStatus{});
  // Every field is set, with extremes where they matter: 18446744073709551615 is 2^64-1, which a
  // double can't hold exactly, so the byte count must stay an integer in both directions.
  SinkStatus full{.stream_id = -4,
                  .stream_name = "Main",
                  .mount = "/live",
                  .bitrate = 128,
                  .target = "eu-1",
                  .state = SinkState::AuthFailed,
                  .error_code = "wrong_password",
                  .error = "the server refused the password",
                  .since = "2024-03-05T07:08:09Z",
                  .bytes_sent = 18446744073709551615u,
                  .reconnects = 3,
                  .profile_id = "p",
                  .listen_url = "http://h:8000/live"};
  std::string text = json::to_text(full);
  EXPECT_EQ(text,
            R"({"streamId":-4,"streamName":"Main","mount":"/live","bitrate":128,"target":"eu-1",)"
            R"("state":"auth_failed","errorCode":"wrong_password",)"
            R"("error":"the server refused the password","since":"2024-03-05T07:08:09Z",)"
            R"("bytesSent":18446744073709551615,"reconnects":3,"profileId":"p",)"
            R"("listenUrl":"http://h:8000/live"})");
  EXPECT_EQ(json::from_text<SinkStatus>(text), full);
  // In the array form values go to fields by position; the nine left out after the bitrate keep
  // their defaults.
  EXPECT_EQ(json::from_text<SinkStatus>(R"([1,"a","/m",64])"),
            (SinkStatus{.stream_id = 1, .stream_name = "a", .mount = "/m", .bitrate = 64}));
}

TEST(SinkStatus, RefusesBadValues) {
  // State names are matched with letter case, and a field that isn't optional refuses null.
  // 4294967296 is 2^32, one too many for 32 bits. The array holds 14 values for 13 fields, and a
  // surplus value fails the read even though the first 13 fit.
  for (const char* text : {R"({"state":"Idle"})", R"({"state":null})", R"({"streamName":null})",
                           R"({"bitrate":4294967296})", R"({"reconnects":-1})",
                           R"({"streamId":1.0})", R"({"mount":"a","mount":"a"})",
                           R"([0,"","",0,"","idle",null,null,null,0,0,null,null,0])", R"(true)"}) {
    EXPECT_FALSE(json::from_text<SinkStatus>(text)) << text;
  }
}

class SinkStatusCellTest : public ::testing::Test {
 protected:
  // The members, the cell among them, are built before this body runs. Taking the mark here drops
  // one left by construction, so a test sees only what it caused itself.
  SinkStatusCellTest() { signals_->take_dirty(); }

  // The wall time `elapsed` after the cell was made, as "since" shows it.
  static std::string at(std::chrono::seconds elapsed) {
    return util::rfc3339(testkit::ManualClock::kWallStart + elapsed);
  }

  // The signals and the clock must stay declared above the cell: members are built in declaration
  // order, and the cell receives both.
  std::shared_ptr<Signals> signals_ = std::make_shared<Signals>();
  std::shared_ptr<testkit::ManualClock> clock_ = std::make_shared<testkit::ManualClock>();
  // The state, "since", byte count and reconnects are filled in on purpose, with values the cell
  // must not take over from the sender; only the identity fields should survive.
  SinkStatusCell cell_{SinkStatus{.stream_id = 7,
                                  .stream_name = "Main",
                                  .mount = "/live",
                                  .bitrate = 128,
                                  .target = "eu-1",
                                  .state = SinkState::Unsupported,
                                  .since = "ignored",
                                  .bytes_sent = 5,
                                  .reconnects = 9},
                       signals_, clock_};
  testkit::LogCapture logs_;
};

TEST_F(SinkStatusCellTest, StartsConnectingSinceStart) {
  SinkStatus s = cell_.status(false);
  EXPECT_EQ(s.stream_id, 7);
  EXPECT_EQ(s.target, "eu-1");
  EXPECT_EQ(s.state, SinkState::Connecting);
  EXPECT_EQ(s.since, "2024-03-05T07:08:09Z");
  EXPECT_EQ(s.error_code, std::nullopt);
  EXPECT_EQ(s.bytes_sent, 0u);
  EXPECT_EQ(s.reconnects, 0u);
  EXPECT_EQ(cell_.connected_since(), std::nullopt);
}

TEST_F(SinkStatusCellTest, FailedAttemptThenConnect) {
  clock_->advance(1s);
  // The clock moves one second before every change, so each "since" value points to exactly one of
  // them.
  cell_.set_state(SinkState::Unreachable, "refused", "connection refused");
  EXPECT_TRUE(signals_->take_dirty());
  EXPECT_EQ(cell_.status(false).since, at(1s));
  cell_.count_reconnect();
  EXPECT_FALSE(signals_->take_dirty());  // shown with the next change only
  clock_->advance(1s);
  cell_.set_state(SinkState::Connecting);
  clock_->advance(1s);
  cell_.set_state(SinkState::Connected);
  clock_->advance(1s);

  SinkStatus s = cell_.status(false);
  EXPECT_EQ(s.state, SinkState::Connected);
  EXPECT_EQ(s.error_code, std::nullopt);
  EXPECT_EQ(s.error, std::nullopt);
  EXPECT_EQ(s.reconnects, 1u);
  // The connect came after three steps of one second. The fourth step follows it and must not move
  // "since".
  EXPECT_EQ(s.since, at(3s));
  EXPECT_EQ(cell_.connected_since(), at(3s));
  EXPECT_EQ(signals_->sink_connects.load(), 1u);
  // Three changes of state give three lines: Unreachable, Connecting, Connected. Counting the
  // reconnect writes none.
  EXPECT_EQ(logs_.count("sink state"), 3u);
  const auto entries = logs_.entries();
  const auto& fields = entries.back().fields;
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(fields[0].name, "stream");
  EXPECT_EQ(fields[0].value, "7");  // the stream id, not its name
  EXPECT_EQ(fields[4].value, "Connected");
}

TEST_F(SinkStatusCellTest, SameStateKeepsSinceAndOnlyANewMessageCounts) {
  clock_->advance(1s);
  // The state stays Connecting but gains a code and a message: that is worth a new snapshot, but
  // neither a log line nor a new "since".
  cell_.set_state(SinkState::Connecting, "connection_lost", "write failed");
  EXPECT_TRUE(signals_->take_dirty());
  EXPECT_EQ(logs_.count("sink state"), 0u);  // the state did not change

  clock_->advance(1s);
  cell_.set_state(SinkState::Connecting, "connection_lost", "write failed");
  EXPECT_FALSE(signals_->take_dirty());

  clock_->advance(1s);
  cell_.set_state(SinkState::Connecting, "latency_budget", "fell behind");
  EXPECT_TRUE(signals_->take_dirty());
  SinkStatus s = cell_.status(false);
  // Three seconds have passed and the message changed twice, yet "since" still shows the moment
  // the cell was made.
  EXPECT_EQ(s.since, at(0s));
  EXPECT_EQ(s.error_code, "latency_budget");
  EXPECT_EQ(s.error, "fell behind");
  EXPECT_EQ(signals_->sink_connects.load(), 0u);
}

TEST_F(SinkStatusCellTest, OnlyLiveReadsCarryTheByteCount) {
  cell_.set_state(SinkState::Connected);
  cell_.add_bytes(417);
  cell_.add_bytes(418);
  // Clears the mark set by the connect; otherwise the last check would find that one and not tell
  // whether the bytes caused it.
  signals_->take_dirty();
  EXPECT_EQ(cell_.status(false).bytes_sent, 0u);
  EXPECT_EQ(cell_.status(true).bytes_sent, 835u);
  EXPECT_FALSE(signals_->take_dirty());  // audio flow alone never asks for a new snapshot
}

TEST_F(SinkStatusCellTest, ALogReceiverMayReadTheCellItself) {
  // The window's log view and the dashboard link read the status when a line arrives.
  testkit::LogLockProbe probe([this] { return std::string(log_name(cell_.status(true).state)); });
  // Each change writes a log line, and the probe then reads the cell, which needs its mutex.
  // Logging while that mutex is held would block the read. The results also show that the new
  // state is stored before its line goes out.
  cell_.set_state(SinkState::Unreachable, "refused", "connection refused");
  cell_.set_state(SinkState::Connected);
  EXPECT_EQ(probe.lines(), 2u);
  EXPECT_EQ(probe.blocked(), 0u);
  EXPECT_EQ(probe.results(), (std::vector<std::string>{"Unreachable", "Connected"}));
}

TEST(StandaloneSinkList, NumbersEnabledProfilesAndMergesRunningSenders) {
  ServerProfile first{.id = "p1", .name = "One", .host = "h", .mount = "/a"};
  ServerProfile off{.id = "p2", .name = "Off", .enabled = false};
  ServerProfile sc1{.id = "p3", .name = "Sc1", .kind = ServerKind::Shoutcast1, .host = "h"};
  ServerProfile sc2{
      .id = "p4", .name = "Sc2", .kind = ServerKind::Shoutcast2, .host = "h", .format = "ogg"};
  SinkStatus sender{.stream_id = 99,
                    .state = SinkState::Connected,
                    .since = "t",
                    .bytes_sent = 10,
                    .reconnects = 2,
                    .profile_id = "p3"};
  // The disabled profile gets neither an entry nor a number, so p1, p3 and p4 become 0, 1 and 2.
  auto list = standalone_sink_list({first, off, sc1, sc2}, {sender});
  ASSERT_EQ(list.size(), 3u);

  // No sender runs for p1, so its entry is idle and built from the profile alone; bitrate 128 and
  // port 8000 are profile defaults, as the test sets neither.
  EXPECT_EQ(list[0], (SinkStatus{.stream_id = 0,
                                 .stream_name = "One",
                                 .mount = "/a",
                                 .bitrate = 128,
                                 .target = "One",
                                 .state = SinkState::Idle,
                                 .profile_id = "p1",
                                 .listen_url = "http://h:8000/a"}));
  // The sender is matched by profile id, not by stream id: its 99 is replaced by the position 1,
  // while its state, "since" and counters are taken over.
  EXPECT_EQ(list[1].stream_id, 1);
  EXPECT_EQ(list[1].mount, "");
  EXPECT_EQ(list[1].state, SinkState::Connected);
  EXPECT_EQ(list[1].since, "t");
  EXPECT_EQ(list[1].bytes_sent, 10u);
  EXPECT_EQ(list[1].reconnects, 2u);
  EXPECT_EQ(list[2].stream_id, 2);
  EXPECT_EQ(list[2].mount, "#1");
  // An unsupported format shows at once, without any sender having run.
  EXPECT_EQ(list[2].state, SinkState::Unsupported);
  EXPECT_EQ(list[2].error, "format ogg is not supported");
}

}  // namespace
}  // namespace korvale::api
