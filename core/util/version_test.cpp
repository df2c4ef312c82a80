/*
 * Checks parsing through tables of accepted and rejected texts, and ordering through pairs of
 * texts.
 */
#include "core/util/version.hpp"

#include <gtest/gtest.h>

namespace korvale::util {
namespace {

TEST(ParseVersion, Valid) {
  struct Case {
    const char* text;
    Version want;
  };
  // The no-break and em spaces are UTF-8 bytes; the first literal is split because \xa0 would
  // otherwise take the following "1" as another hex digit.
  const Case cases[] = {
      {"v1.2.3", {1, 2, 3}},
      {"vv2", {2, 0, 0}},
      {"  1.4 ", {1, 4, 0}},
      {"\xc2\xa0"
       "1.4\xe2\x80\x83",
       {1, 4, 0}},
      {"1.2.3-beta.1", {1, 2, 3}},
      {"1.2.3+build.7", {1, 2, 3}},
      {"1.2.3.4", {1, 2, 3}},
      {"1.2.3.x", {1, 2, 3}},
      {"1.2.3.", {1, 2, 3}},
      {"01.002", {1, 2, 0}},
      {"18446744073709551615", {UINT64_MAX, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto v = parse_version(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.want) << c.text;
  }
}

TEST(ParseVersion, Invalid) {
  // "-1" and "+1" are cut to nothing at the sign; 18446744073709551616 is one past the 64-bit
  // maximum.
  for (const char* text : {"1.", "1..2", "1.2.", "", "v", "V1.2", "1.x", "-1", "1 .2", "+1",
                           "18446744073709551616", "99999999999999999999"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << text;
  }
}

TEST(VersionNewer, ComparesNumbersInOrder) {
  EXPECT_TRUE(version_newer("1.10.0", "1.9.9"));
  EXPECT_TRUE(version_newer("2", "1.99.99"));
  EXPECT_TRUE(version_newer("1.2.4", "v1.2.3"));
  EXPECT_FALSE(version_newer("1.2", "1.2.0"));
  EXPECT_FALSE(version_newer("1.9.9", "1.10.0"));
  EXPECT_FALSE(version_newer("2.0.0", "beta"));
  EXPECT_FALSE(version_newer("beta", "1.0.0"));
  // The suffix is cut, so both sides are 1.2.3 and neither is newer.
  EXPECT_FALSE(version_newer("1.2.3-rc1", "1.2.3"));
}

}  // namespace
}  // namespace korvale::util
