/*
 * Checks the order, contents and unsupported marking of the list that cloud_sink_list builds.
 */
#include "core/backend/cloud_sink_list.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace korvale::backend {
namespace {

using api::SinkState;
using api::SinkStatus;
using api::TargetInfo;

// Name and mount derive from the id, so id 1 gives "s1" and "/m1" and an expected entry can be
// written out by hand.
StreamWire wire(std::int64_t id, std::string format, bool supported = true) {
  return StreamWire{.id = id,
                    .name = "s" + std::to_string(id),
                    .mount = "/m" + std::to_string(id),
                    .bitrate = 96,
                    .format = std::move(format),
                    .supported = supported};
}

TEST(CloudSinkList, RunningFirstThenEveryMissingPair) {
  SinkStatus running{.stream_id = 2, .target = "b", .state = SinkState::Connected};
  auto list = cloud_sink_list({running}, {wire(1, "MP3"), wire(2, "aac")},
                              {TargetInfo{.name = "a"}, TargetInfo{.name = "b"}});
  // Two streams by two targets make four pairs; the running one, stream 2 on b, takes one of them
  // and stays in front.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], running);
  // Upper-case "MP3" counts as sendable, hence Idle.
  EXPECT_EQ(list[1], (SinkStatus{.stream_id = 1,
                                 .stream_name = "s1",
                                 .mount = "/m1",
                                 .bitrate = 96,
                                 .target = "a",
                                 .state = SinkState::Idle}));
  EXPECT_EQ(list[2].target, "b");
  EXPECT_EQ(list[2].state, SinkState::Idle);
  // The aac format rules this stream out even though wire leaves supported true.
  EXPECT_EQ(list[3].stream_id, 2);
  EXPECT_EQ(list[3].target, "a");
  EXPECT_EQ(list[3].state, SinkState::Unsupported);
  EXPECT_EQ(list[3].error_code, "unsupported_format");
  EXPECT_EQ(list[3].error, "format aac is not supported");

  // Here the format is mp3 and the supported flag alone rules the stream out.
  auto not_supported = cloud_sink_list({}, {wire(5, "mp3", false)}, {TargetInfo{.name = "a"}});
  EXPECT_EQ(not_supported[0].error, "format mp3 is not supported");
  EXPECT_TRUE(cloud_sink_list({}, {wire(1, "mp3")}, {}).empty());
}

}  // namespace
}  // namespace korvale::backend
