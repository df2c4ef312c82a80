/*
 * Checks both directions of the heartbeat: a HeartbeatRequest is written with json::to_text and
 * compared as exact text, and reply bodies are read with json::from_text into a HeartbeatReply.
 * Because the request is compared as text, key order, compact form and number format are part of
 * what is tested. The reply tests separate what the reader tolerates, such as unknown keys, from
 * what makes it reject the whole body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/backend/heartbeat_reply.hpp"
#include "core/backend/heartbeat_request.hpp"
#include "core/json/json.hpp"

namespace korvale::backend {
namespace {

using api::Role;

TEST(BackendHeartbeat, RequestOfAnIdleDeviceHasAllTwelveKeys) {
  // Only the two texts are set, so the rest of the output shows the defaults: absent values go out
  // as null, lists as [] and silence as -120.0.
  HeartbeatRequest idle;
  idle.app_version = "2.0.1";
  idle.os = "linux 6.1.0-18-amd64";
  EXPECT_EQ(json::to_text(idle),
            R"({"app_version":"2.0.1","os":"linux 6.1.0-18-amd64","config_version":null,)"
            R"("applied_rev":0,"role":"standby","local_stop":false,"executed_commands":[],)"
            R"("transition_ack":null,"input":{"device":null,"state":"none","devices":[]},)"
            R"("sinks":[],"levels":{"rms_db":[-120.0,-120.0],"peak_db":[-120.0,-120.0],)"
            R"("gain_reduction_db":0.0},"title":null})");
}

TEST(BackendHeartbeat, RequestOfABusyDevice) {
  // The stream name, mount, error code and byte count are filled in although SinkWire has no place
  // for them; the expected text shows that they stay out of the request.
  api::SinkStatus status;
  status.stream_id = -7;
  status.stream_name = "Main";
  status.mount = "/live";
  status.target = "edge \"1\"";
  status.state = api::SinkState::MountBusy;
  status.error_code = "mount_busy";
  status.error = "mount in use";
  status.since = "2024-05-01T12:34:56Z";
  status.bytes_sent = 99;
  api::Levels levels;
  // One value of each pair is not finite, on alternating sides, to show that null replaces just
  // that number and the pair keeps its two places: [null,-20.5] and [-0.1,null].
  levels.rms_db = {std::numeric_limits<float>::quiet_NaN(), -20.5f};
  levels.peak_db = {-0.1f, std::numeric_limits<float>::infinity()};
  levels.gain_reduction_db = 1.1f;

  HeartbeatRequest busy;
  busy.app_version = "2.0.1";
  busy.os = "linux";
  busy.config_version = "cfg-3";
  // The largest 64-bit unsigned value must appear digit for digit; passing it through a double
  // would round it to 18446744073709551616.
  busy.applied_rev = 18446744073709551615u;
  busy.role = Role::OnAir;
  busy.local_stop = true;
  busy.executed_commands = {"c1", "c2"};
  busy.transition_ack = TransitionAck{"t1", AckState::Connected};
  busy.input = {"Mic \xc3\xa9", api::InputState::Ok, {"Mic \xc3\xa9", "loopback:Speakers"}};
  busy.sinks = {SinkWire::from(status), SinkWire{3, "edge-2", api::SinkState::Unsupported,
                                                 "format aac is not supported", std::nullopt}};
  busy.levels = LevelsWire::from(levels);
  busy.title = "Artist \\ Song\n";
  // Non-ASCII text goes out as plain UTF-8 and is not escaped, while quotes, backslashes and line
  // breaks are. The float 1.1f is written as 1.1, not with the longer digits it would have as a
  // double.
  EXPECT_EQ(json::to_text(busy),
            R"({"app_version":"2.0.1","os":"linux","config_version":"cfg-3",)"
            R"("applied_rev":18446744073709551615,"role":"on_air","local_stop":true,)"
            R"("executed_commands":["c1","c2"],"transition_ack":{"id":"t1","state":"connected"},)"
            R"("input":{"device":"Mic é","state":"ok","devices":["Mic é","loopback:Speakers"]},)"
            R"("sinks":[{"stream_id":-7,"target":"edge \"1\"","state":"mount_busy",)"
            R"("error":"mount in use","since":"2024-05-01T12:34:56Z"},)"
            R"({"stream_id":3,"target":"edge-2","state":"unsupported",)"
            R"("error":"format aac is not supported","since":null}],)"
            R"("levels":{"rms_db":[null,-20.5],"peak_db":[-0.1,null],"gain_reduction_db":1.1},)"
            R"("title":"Artist \\ Song\n"})");
}

TEST(BackendHeartbeat, ReadsReplies) {
  const HeartbeatReply empty{};
  auto read = [](const char* body) { return json::from_text<HeartbeatReply>(body); };
  // An empty object, an empty array and explicit nulls in the optional fields all read as the
  // default reply.
  EXPECT_EQ(read("{}").value(), empty);
  EXPECT_EQ(read("[]").value(), empty);
  EXPECT_EQ(read(R"({"desired":null,"transition":null,"config_version":null,)"
                 R"("programme":null,"next_heartbeat_s":null})")
                .value(),
            empty);

  // Mixes known and unknown content: extra keys are ignored at every level, and the command type
  // "dance" is kept as free text. The state "paused" and the part "watch" fall back to Unknown and
  // Other, so new words from the service do not cost the whole reply.
  auto full = read(R"({"desired_rev":12,"desired":{"role":"on_air","gain_db":3,"x":1},)"
                   R"("commands":[{"id":"c1","type":"restart","x":[]},{"id":"c2","type":"dance"}],)"
                   R"("transition":{"id":"t1","state":"paused","your_part":"watch"},)"
                   R"("config_version":"cfg-4","programme":"Morning","next_heartbeat_s":2.5,)"
                   R"("unknown":{"deep":[1,{"a":null}]}})");
  ASSERT_TRUE(full.has_value()) << full.error().message;
  EXPECT_EQ(full->desired_rev, 12u);
  EXPECT_EQ(full->desired, (Desired{Role::OnAir, 3.0f, std::nullopt}));
  EXPECT_EQ(full->commands, (std::vector<Command>{{"c1", "restart"}, {"c2", "dance"}}));
  EXPECT_EQ(full->transition,
            (Transition{"t1", api::TransitionState::Unknown, api::TransitionPart::Other}));
  EXPECT_EQ(full->config_version, "cfg-4");
  EXPECT_EQ(full->programme, "Morning");
  EXPECT_EQ(full->next_heartbeat_s, 2.5);
  // A whole number is accepted for a floating-point field, here 30 for 30.0. The reverse does not
  // hold: desired_rev refuses 1.0.
  EXPECT_EQ(read(R"({"next_heartbeat_s":30})").value().next_heartbeat_s, 30.0);
  EXPECT_EQ(read(R"({"desired_rev":18446744073709551615})").value().desired_rev,
            18446744073709551615u);
}

TEST(BackendHeartbeat, RejectsRepliesWhole) {
  struct Case {
    const char* body;
    const char* error;  // empty: the reader's own wording
  };
  // The revision must be a plain integer from 0 to 18446744073709551615; a sign, fraction,
  // exponent, quotes or one more than the maximum is refused. A missing field is reported at the
  // closing brace of its object, such as column 31 for the command without an id, and a duplicate
  // at the end of the repeated value. The role "live" fails because roles, unlike transition
  // states, have no fallback here.
  const Case cases[] = {
      {R"({"commands":null})", ""},
      {R"({"commands":{}})", ""},
      {R"({"desired_rev":null})", ""},
      {R"({"desired_rev":-1})", ""},
      {R"({"desired_rev":1.0})", ""},
      {R"({"desired_rev":1e2})", ""},
      {R"({"desired_rev":"1"})", ""},
      {R"({"desired_rev":18446744073709551616})", ""},
      {R"({"desired":{"role":"on_air"},"commands":[{"id":"c1"}]})",
       "missing field `type` at line 1 column 52"},
      {R"({"commands":[{"type":"restart"}]})", "missing field `id` at line 1 column 31"},
      {R"({"desired":{},"desired":{}})", "duplicate field `desired` at line 1 column 26"},
      {R"({"commands":[{"id":"a","id":"b","type":"t"}]})",
       "duplicate field `id` at line 1 column 31"},
      {R"({"desired":{"role":"live"}})", ""},
      {R"({"transition":{"id":"t1"}})", "missing field `state` at line 1 column 25"},
      {R"({"transition":{"id":"t1","state":null}})", ""},
      {R"({"next_heartbeat_s":"10"})", ""},
      {R"({} {})", ""},
      {"", ""},
  };
  // A valid part does not rescue the rest: the row with a good desired state still fails on its
  // command without a type.
  for (const Case& c : cases) {
    auto got = json::from_text<HeartbeatReply>(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    if (*c.error) {
      EXPECT_EQ(got.error().message, c.error) << c.body;
    }
  }
}

}  // namespace
}  // namespace korvale::backend
