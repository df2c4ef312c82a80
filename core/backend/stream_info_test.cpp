/*
 * Checks the rule that makes a stream sendable, and the reading of StreamWire from JSON with its
 * defaults and its required keys.
 */
#include "core/backend/stream_info.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace korvale::backend {
namespace {

TEST(StreamInfo, SupportedNeedsTheServiceFlagAndExactlyMp3) {
  struct Case {
    const char* format;
    bool flag;
    bool supported;
  };
  // Letter case does not matter, but a space before or after "mp3" does, since the format is not
  // trimmed; nor does "mpeg" pass as another name for it.
  const Case cases[] = {{"mp3", true, true},   {"MP3", true, true},   {"Mp3", true, true},
                        {"mp3", false, false}, {"aac", true, false},  {"mp3 ", true, false},
                        {" mp3", true, false}, {"mpeg", true, false}, {"", true, false}};
  for (const auto& c : cases) {
    StreamWire w{.id = 3,
                 .name = "n",
                 .mount = "/m",
                 .bitrate = 64,
                 .format = c.format,
                 .supported = c.flag};
    api::StreamInfo info = stream_info_from(w);
    EXPECT_EQ(info.supported, c.supported) << '"' << c.format << '"' << c.flag;
    // The flag shown in the window and the rule for picking streams must agree.
    EXPECT_EQ(info.supported, sendable(w));
    EXPECT_EQ(info.format, c.format);  // kept as received
    EXPECT_EQ(info.id, 3);
    EXPECT_EQ(info.mount, "/m");
  }
}

TEST(StreamWire, ReadsServiceDefaultsAndRequiredKeys) {
  auto w = json::from_text<StreamWire>(R"({"id":1,"mount":"/a","bitrate":128})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->name, "");
  EXPECT_EQ(w->format, "mp3");
  EXPECT_TRUE(w->supported);
  // Each text leaves out one required key: id, then bitrate's neighbour mount, then bitrate.
  for (const char* text : {R"({"mount":"/a","bitrate":128})", R"({"id":1,"bitrate":128})",
                           R"({"id":1,"mount":"/a"})"}) {
    EXPECT_FALSE(json::from_text<StreamWire>(text)) << text;
  }
}

}  // namespace
}  // namespace korvale::backend
