/*
 * Checks the reading, writing and debug forms of the device configuration. Reading starts from a
 * minimal configuration, then a table varies the text and compares the outcome or the full error
 * message. Writing is checked against exact text and by reading it back, with the source password
 * expected to be lost on the way. The debug form of SourceCreds must hide it too.
 */
#include "core/backend/device_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace korvale::backend {
namespace {

// Holds the three members DeviceConfig requires; the other seven keep their defaults or stay
// unset.
constexpr const char* kMinimal =
    R"({"config_version":"v1","radio":{"codename":"r1"},"source":{"username":"src"}})";

TEST(BackendDeviceConfig, MinimalReadsWithDefaults) {
  auto c = json::from_text<DeviceConfig>(kMinimal);
  ASSERT_TRUE(c) << c.error().message;
  // The untouched members hold the defaults, so the comparison below covers them as well.
  DeviceConfig want;
  want.config_version = "v1";
  want.radio.codename = "r1";
  want.source.username = "src";
  EXPECT_EQ(*c, want);
  EXPECT_EQ(c->audio, (AudioWire{44100, 2}));
  EXPECT_TRUE(c->metadata.programme_fallback);

  // Array form goes by the order of json_fields. Three elements are enough because everything
  // after source may be left out; within source the second element is the password.
  auto arr = json::from_text<DeviceConfig>(R"(["v1",["r1"],["src","pw"]])");
  ASSERT_TRUE(arr) << arr.error().message;
  want.source.password = "pw";
  EXPECT_EQ(*arr, want);
}

// One valid configuration with a single member replaced.
std::string with(std::string_view key_and_value) {
  // Doubled braces print as single ones; braces inside key_and_value stay as they are, being in an
  // argument and not in the format. The fixed part fills columns 1 to 77, so the member starts at
  // 78: with "audio":null the null ends at column 89, where the error is reported.
  return fmt::format(
      R"({{"config_version":"v1","radio":{{"codename":"r1"}},"source":{{"username":"src"}},{}}})",
      key_and_value);
}

// Null is accepted for the optional members, while a list or a nested record refuses it, though it
// may be left out. Numbers are not converted: 48000.0 fails for a u32, and 70000 for a u16, which
// ends at 65535. A short array reports the index of the first required element it lacks, so [7]
// and [7,"Main"] both give length 2, the place of mount, since name has a default.
TEST(BackendDeviceConfig, ReadingRules) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"config_version":"v1"})", "missing field `radio` at line 1 column 23"},
      {R"({"config_version":"v1","radio":{"codename":"r1"}})",
       "missing field `source` at line 1 column 49"},
      {R"({"config_version":"v1","radio":{"codename":"r1"},"source":{}})",
       "missing field `username` at line 1 column 60"},
      {with(R"("streams":[],"streams":[])"), "duplicate field `streams` at line 1 column 102"},
      {with(R"("min_app_version":null,"min_app_version":null)"),
       "duplicate field `min_app_version` at line 1 column 122"},
      {with(R"("streams":[{"id":1,"mount":"/a","bitrate":128,"format":"mp3","format":"mp3"}])"),
       "duplicate field `format` at line 1 column 152"},
      {with(R"("zz":{"a":[1,{}]},"audio":{"x":1},"metadata":{"y":null})"), nullptr},
      {R"({"config_version":"v1","radio":{"codename":"r1"},"source":{"username":"u","x":{}}})",
       nullptr},
      {with(R"("min_app_version":null,"channel":null)"), nullptr},
      {with(R"("streams":null)"), "invalid type: null, expected a sequence at line 1 column 91"},
      {with(R"("audio":null)"),
       "invalid type: null, expected struct AudioWire at line 1 column 89"},
      {with(R"("metadata":null)"),
       "invalid type: null, expected struct MetadataWire at line 1 column 92"},
      {with(R"("channels":null)"), "invalid type: null, expected a sequence at line 1 column 92"},
      {R"({"config_version":"v1","radio":{"codename":"r1"},"source":"src"})",
       "invalid type: string, expected struct SourceCreds at line 1 column 63"},
      {with(R"("audio":{"channels":70000})"),
       "invalid value: integer `70000`, expected u16 at line 1 column 102"},
      {with(R"("audio":{"sample_rate":48000.0})"),
       "invalid type: floating point `48000.0`, expected u32 at line 1 column 107"},
      {with(R"("streams":[{"id":1,"mount":"/a","bitrate":-128}])"),
       "invalid value: integer `-128`, expected u32 at line 1 column 123"},
      {with(R"("streams":[{"id":1,"mount":"/a","bitrate":128.5}])"),
       "invalid type: floating point `128.5`, expected u32 at line 1 column 124"},
      {with(R"("streams":[{"id":-5,"mount":"/a","bitrate":128}])"), nullptr},
      {with(R"("streams":[[7,"Main","/live",128]])"), nullptr},
      {with(R"("streams":[[7,"Main"]])"),
       "invalid length 2, expected struct StreamWire with 6 elements at line 1 column 98"},
      {with(R"("streams":[[7]])"),
       "invalid length 2, expected struct StreamWire with 6 elements at line 1 column 91"},
      {with(R"("targets":[{"port":70000}])"),
       "invalid value: integer `70000`, expected u16 at line 1 column 101"},
      {R"(["v1",{"codename":"r1"}])",
       "invalid length 2, expected struct DeviceConfig with 10 elements at line 1 column 24"},
      {R"(["v1",{"codename":"r1"},[]])",
       "invalid length 0, expected struct SourceCreds with 2 elements at line 1 column 26"},
      {R"(["v1",{"codename":"r1"},["u"],[],[],{},{},null,null,[],1])",
       "invalid length 11, expected struct DeviceConfig with 10 elements at line 1 column 57"},
      {"7", "invalid type: integer `7`, expected struct DeviceConfig at line 1 column 1"},
      // The password is named by its type alone.
      {R"({"config_version":"v1","radio":{"codename":"r1"},"source":{"username":"u","password":424242}})",
       "invalid type: integer, expected a string at line 1 column 91"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<DeviceConfig>(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    } else {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    }
  }
}

TEST(BackendDeviceConfig, WrittenWithoutThePassword) {
  DeviceConfig c;
  c.config_version = "v2";
  c.radio = {"r1", "Radio One"};
  c.source = {"src", "s3cret-pw"};
  c.streams = {StreamWire{7, "Main", "/live", 128, "mp3", true}};
  c.targets = {api::TargetInfo{"eu", "ice.example", 8443, true}};
  c.audio = {48000, 1};
  c.metadata = {false};
  c.channels = {{"main", "Main"}, {"b", ""}};
  const auto text = json::to_text(c);
  // Comparing the whole text also fixes the key order and shows that unset optional members are
  // written as null, not dropped.
  EXPECT_EQ(
      text,
      R"({"config_version":"v2","radio":{"codename":"r1","name":"Radio One"},)"
      R"("source":{"username":"src"},)"
      R"("streams":[{"id":7,"name":"Main","mount":"/live","bitrate":128,"format":"mp3","supported":true}],)"
      R"("targets":[{"name":"eu","host":"ice.example","port":8443,"tls":true}],)"
      R"("audio":{"sample_rate":48000,"channels":1},"metadata":{"programme_fallback":false},)"
      R"("min_app_version":null,"channel":null,)"
      R"("channels":[{"slug":"main","name":"Main"},{"slug":"b","name":""}]})");

  // Set now, so that the round trip also covers both optional members with values.
  c.min_app_version = "1.2.0";
  c.channel = api::ChannelRef{"main", "Main"};
  auto back = json::from_text<DeviceConfig>(json::to_text(c, json::Layout::pretty));
  ASSERT_TRUE(back) << back.error().message;
  // The text has no password, so reading leaves the default empty string.
  EXPECT_EQ(back->source.password, "");
  // The original still holds its password; without clearing it the two records would differ.
  c.source.password.clear();
  EXPECT_EQ(*back, c);
}

TEST(BackendDeviceConfig, DebugFormHidesThePassword) {
  const auto text = fmt::format("{}", SourceCreds{"src", "s3cret-pw"});
  EXPECT_NE(text.find("src"), std::string::npos);
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
  // The byte E8 opens a three-byte sequence that never follows, so it is replaced by U+FFFD before
  // the name is escaped.
  EXPECT_EQ(fmt::format("{}", SourceCreds{"src\xE8", "pw"}),
            "SourceCreds { username: \"src\uFFFD\", password: <redacted> }");
}

}  // namespace
}  // namespace korvale::backend
