/*
 * Pins down how StreamInfo and TargetInfo cross the JSON boundary: from_text gives a value or an
 * error, to_text writes the value back, and results are compared through the types' operator==.
 * The cases sit on integer limits and malformed shapes.
 */
#include "core/api/stream_info.hpp"

#include <gtest/gtest.h>

#include "core/api/target_info.hpp"
#include "core/json/json.hpp"

namespace korvale::api {
namespace {

TEST(StreamInfo, ReadsBothFormsWithItsOwnDefaults) {
  EXPECT_EQ(json::from_text<StreamInfo>("{}"), StreamInfo{});
  EXPECT_EQ(json::from_text<StreamInfo>("[]"), StreamInfo{});
  // Both integers sit at a limit. The smallest 64-bit id is written as a subtraction because
  // 9223372036854775808 does not fit a signed 64-bit literal.
  StreamInfo s{.id = -9223372036854775807 - 1,
               .name = "n",
               .mount = "/m",
               .bitrate = 4294967295u,
               .format = "MP3",
               .supported = true};
  std::string text = json::to_text(s);
  EXPECT_EQ(text, R"({"id":-9223372036854775808,"name":"n","mount":"/m","bitrate":4294967295,)"
                  R"("format":"MP3","supported":true})");
  EXPECT_EQ(json::from_text<StreamInfo>(text), s);
  // 4294967296 is one past the 32-bit maximum, 1e3 is refused although its value is whole, and the
  // array has seven items for six fields.
  for (const char* bad : {R"({"bitrate":-1})", R"({"bitrate":4294967296})", R"({"id":1e3})",
                          R"({"name":null})", R"([1,"","",0,"",false,0])", R"("s")"}) {
    EXPECT_FALSE(json::from_text<StreamInfo>(bad)) << bad;
  }
}

TEST(TargetInfo, ReadEdges) {
  EXPECT_EQ(json::from_text<TargetInfo>("{}"), TargetInfo{});
  // Three items for four fields: tls, the last, keeps its default.
  EXPECT_EQ(json::from_text<TargetInfo>(R"(["eu","h.example",8000])"),
            (TargetInfo{.name = "eu", .host = "h.example", .port = 8000}));
  // The key x is unknown, so its whole nested value must be skipped before port is read.
  EXPECT_EQ(json::from_text<TargetInfo>(R"({"x":{"y":[{"z":null}]},"port":443,"tls":true})"),
            (TargetInfo{.port = 443, .tls = true}));
  // 65536 is one past the 16-bit maximum, and a repeated key fails even when both values agree.
  for (const char* text :
       {R"({"port":65536})", R"({"port":-1})", R"({"port":443.0})", R"({"port":"443"})",
        R"({"name":"a","name":"a"})", R"(["a","b",1,true,5])", R"({"tls":null})", "null"}) {
    EXPECT_FALSE(json::from_text<TargetInfo>(text)) << text;
  }
  EXPECT_NE(json::from_text<TargetInfo>("1").error().message.find("struct TargetInfo"),
            std::string::npos);
}

TEST(TargetInfo, ListsCompareInOrder) {
  std::vector<TargetInfo> a{{.name = "a"}, {.name = "b"}};
  std::vector<TargetInfo> b{{.name = "b"}, {.name = "a"}};
  EXPECT_NE(a, b);
  EXPECT_EQ(json::to_text(a), R"([{"name":"a","host":"","port":0,"tls":false},)"
                              R"({"name":"b","host":"","port":0,"tls":false}])");
}

}  // namespace
}  // namespace korvale::api
