/*
 * Pins how loudness settings are repaired, read from JSON, written and compared, and how level
 * frames are written. The readers are expected to accept odd numbers and leave the repair to
 * sanitized(), so the two are also tested in sequence. Expected values are written out as
 * literals, so a changed default or limit shows up here.
 */
#include "core/api/loudness.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/api/levels.hpp"
#include "core/json/json.hpp"

namespace korvale::api {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(LoudnessStatus, SanitizedClampsTargetAndFixesMaxGain) {
  struct Case {
    LoudnessStatus in;
    LoudnessStatus out;
  };
  // Infinite targets go to the default -16 and not to the nearer bound, unlike -30, which is
  // clamped to -24. The maximum gain comes out as 12 whatever was given, NaN included.
  const Case cases[] = {
      {{true, -30.0f, 6.0f}, {true, -24.0f, 12.0f}},
      {{false, -5.0f, 20.0f}, {false, -9.0f, 12.0f}},
      {{true, kNaN, 0.0f}, {true, -16.0f, 12.0f}},
      {{false, kInf, 12.0f}, {false, -16.0f, 12.0f}},
      {{false, -kInf, 12.0f}, {false, -16.0f, 12.0f}},
      {{true, -14.5f, kNaN}, {true, -14.5f, 12.0f}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.in.sanitized(), c.out) << c.in.target_lufs;
  }
}

TEST(LoudnessStatus, ReadEdges) {
  EXPECT_EQ(json::from_text<LoudnessStatus>("{}"), LoudnessStatus{});
  EXPECT_EQ(json::from_text<LoudnessStatus>(R"({"enabled":true,"targetLufs":-14})"),
            (LoudnessStatus{true, -14.0f, 12.0f}));
  // An array fills the fields in their declared order, and those past its end keep their defaults.
  EXPECT_EQ(json::from_text<LoudnessStatus>("[true]"), (LoudnessStatus{true, -16.0f, 12.0f}));
  // Beyond the float range the target reads as infinite and sanitizing puts it back to -16.
  auto huge = json::from_text<LoudnessStatus>(R"({"targetLufs":1e39})");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->sanitized(), LoudnessStatus{});
  // Refused in turn: four elements for three fields, null for a float, a number for a bool, a
  // string for a number, and a repeated key even though both values agree.
  for (const char* text : {"[true,-14,12,0]", R"({"targetLufs":null})", R"({"enabled":1})",
                           R"({"maxGainDb":"12"})", R"({"enabled":true,"enabled":true})"}) {
    EXPECT_FALSE(json::from_text<LoudnessStatus>(text)) << text;
  }
}

TEST(LoudnessStatus, WritesFloatsWithAFraction) {
  EXPECT_EQ(json::to_text(LoudnessStatus{}),
            R"({"enabled":false,"targetLufs":-16.0,"maxGainDb":12.0})");
  // The float is written in its short form; widened to double first, it would read about
  // -14.10000038.
  EXPECT_EQ(json::to_text(LoudnessStatus{true, -14.1f, 12.0f}, json::Layout::pretty),
            "{\n  \"enabled\": true,\n  \"targetLufs\": -14.1,\n  \"maxGainDb\": 12.0\n}");
}

TEST(LoudnessStatus, FloatsCompareByIeeeEquality) {
  EXPECT_EQ((LoudnessStatus{false, 0.0f, 12.0f}), (LoudnessStatus{false, -0.0f, 12.0f}));
  // A status holding NaN differs even from itself, so equality can tell a change only after
  // sanitized().
  LoudnessStatus nan{false, kNaN, 12.0f};
  EXPECT_NE(nan, nan);
}

TEST(Levels, InitialFrame) {
  EXPECT_EQ(json::to_text(Levels{}),
            R"({"rmsDb":[-120.0,-120.0],"peakDb":[-120.0,-120.0],"gainReductionDb":0.0,)"
            R"("loudnessLufs":null,"agcGainDb":0.0})");
}

TEST(Levels, NonFiniteFloatsAreNullInTextAndValue) {
  Levels frame{.rms_db = {kNaN, -3.5f},
               .peak_db = {-1.0f, kInf},
               .gain_reduction_db = 0.1f,
               .loudness_lufs = kNaN,
               .agc_gain_db = kNaN};
  EXPECT_EQ(json::to_text(frame),
            R"({"rmsDb":[null,-3.5],"peakDb":[-1.0,null],"gainReductionDb":0.1,)"
            R"("loudnessLufs":null,"agcGainDb":null})");

  // The value form lists its keys alphabetically, whereas the text keeps the field order.
  json::Value v = json::to_value(frame);
  ASSERT_TRUE(v.is_object());
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.object) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"agcGainDb", "gainReductionDb", "loudnessLufs",
                                            "peakDb", "rmsDb"}));
  EXPECT_TRUE(v.find("agcGainDb")->is_null());
  EXPECT_TRUE(v.find("rmsDb")->array[0].is_null());
  // The value holds the float widened to double, about 0.1000000015, so comparing with the double
  // 0.1 would fail.
  EXPECT_EQ(v.find("gainReductionDb")->as_double(), static_cast<double>(0.1f));
  EXPECT_EQ(v.find("rmsDb")->array[1].as_double(), -3.5);
}

}  // namespace
}  // namespace korvale::api
