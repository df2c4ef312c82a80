/*
 * Checks the updater's rules on text and parsed JSON, without network or files: the order and
 * syntax of versions, the shown date, reading a manifest and choosing its package, and whether a
 * signed version matches the announced one. Most of the tests walk a table and print the failing
 * input. Where an error is spelled out it is compared whole, so new wording in the code has to be
 * repeated here.
 */
#include <gtest/gtest.h>

#include "app/updater/manifest.hpp"
#include "app/updater/pub_date.hpp"
#include "app/updater/semver.hpp"
#include "app/updater/updater.hpp"
#include "core/json/parse.hpp"

namespace korvale::app::updater {
namespace {

// Both texts must be valid versions, as the parsed results are used without a check.
bool newer(std::string_view a, std::string_view b) { return *parse_semver(a) > *parse_semver(b); }

TEST(SemVer, ReleasesAreOrderedWithBuildMetadataLast) {
  struct Case {
    const char* release;
    const char* current;
    bool newer;
  };
  // Numbers compare as numbers, so 0.4.10 is above 0.4.9 and rc.10 above rc.9. A pre-release is
  // below its release, a word is above a number, and a longer pre-release is above its own
  // beginning. Semantic Versioning ignores build metadata when ordering, but here it breaks ties:
  // 0.4.0+b is newer than 0.4.0.
  const Case cases[] = {
      {"v0.5.0", "0.4.0", true},         {"0.4.0", "0.4.0", false},
      {"0.4.0+b", "0.4.0", true},        {"0.5.0-rc.1", "0.4.0", true},
      {"0.5.0-rc.1", "0.5.0", false},    {"0.3.9", "0.4.0", false},
      {"0.4.10", "0.4.9", true},         {"1.0.0-rc.10", "1.0.0-rc.9", true},
      {"1.0.0-alpha", "1.0.0-1", true},  {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"0.4.0+b.10", "0.4.0+b.9", true}, {"0.4.0+a", "0.4.0+b", false},
      {"vv0.4.1", "0.4.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " vs " + c.current);
    EXPECT_EQ(newer(c.release, c.current), c.newer);
  }
}

TEST(SemVer, OnlyStrictVersionsRead) {
  // Leading zeros are refused in the version numbers and in a numeric pre-release part. A capital
  // "V" does not read, although "vv0.4.1" does in the table above.
  for (const char* bad : {"", "0.4", "0.4.0.1", "01.4.0", "0.4.0-", "0.4.0-01", "0.4.0+",
                          "0.4.0-a..b", "0.4.0-a_b", " 0.4.0", "V0.4.0", "0.4.x"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
  const auto v = parse_semver("v1.2.3-rc.1+build.007");
  ASSERT_TRUE(v);
  // The text comes back without the "v", while the zeros of "007" stay: build metadata may have
  // them.
  EXPECT_EQ(v->text(), "1.2.3-rc.1+build.007");
  EXPECT_EQ(parse_semver("0.4.0")->text(), "0.4.0");
}

TEST(PubDate, ShownWithTheManifestsOffset) {
  struct Case {
    const char* rfc3339;
    const char* shown;
  };
  // The time is not moved to another zone: 23:59:59 at +02:30 keeps its hour and its day. Trailing
  // zeros of the fraction go, but a ninth digit stays.
  const Case cases[] = {
      {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
      {"2025-03-01T23:59:59.250+02:30", "2025-03-01 23:59:59.25 +02:30:00"},
      {"2024-02-29T00:00:07.000000001-05:00", "2024-02-29 0:00:07.000000001 -05:00:00"},
      {"2025-12-31t10:00:00z", "2025-12-31 10:00:00.0 +00:00:00"},
      {"2025-03-01T09:05:00-00:00", "2025-03-01 9:05:00.0 +00:00:00"},
  };
  // Comparing the optional itself makes an unread date a plain mismatch instead of a dereference
  // of nothing.
  for (const auto& c : cases) EXPECT_EQ(display_pub_date(c.rfc3339), c.shown) << c.rfc3339;
  // 2025 has no 29 February, while the same day of 2024 reads above. Other rows lack the offset,
  // the digits after the point or the colon in the offset, have a space for the "T", or end in a
  // space.
  for (const char* bad :
       {"2025-03-01", "2025-02-29T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T09:05:00",
        "2025-03-01T09:05:00.Z", "2025-03-01 09:05:00Z", "2025-03-01T09:05:00+0200",
        "2025-03-01T09:05:00Z ", "2025-13-01T00:00:00Z"}) {
    EXPECT_FALSE(display_pub_date(bad)) << bad;
  }
}

// A text that does not parse gives "not JSON", which no row below expects, so a typing error in a
// row's JSON fails the test instead of passing as the wanted failure.
std::expected<Manifest, std::string> read(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected("not JSON");
  return read_manifest(*doc);
}

TEST(Manifest, FailuresNameTheField) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The first two rows lack one top-level field each. The row with both "version" and "name" fails
  // although the values agree, and an error inside a platform entry carries the platform's key in
  // front.
  const Case cases[] = {
      {R"({"version":"0.5.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.5.0","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.5.0","url":"https://h/p","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: not an RFC 3339 date-time"},
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"five","url":"https://h/p","signature":"s"})",
       "invalid value for `version`: not a semantic version"},
      {R"({"version":"0.5.0","name":"0.5.0","url":"https://h/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "platform `linux-x86_64`: missing field `signature`"},
      {R"([1])", "invalid type: sequence, expected an update manifest"},
  };
  for (const auto& c : cases) {
    const auto m = read(c.json);
    // Stops here on success, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error(), c.error) << c.json;
  }
}

TEST(Manifest, PlatformKeysAreTriedInOrder) {
  // The version stands under its other name, "name", and has a "v". The plain Linux entry comes
  // before the deb one, so getting the deb package shows that the caller's order decides.
  const auto m = read(R"({"name":"v0.5.0","notes":"n","platforms":{
      "linux-x86_64":{"url":"https://h/plain","signature":"a"},
      "linux-x86_64-deb":{"url":"https://h/deb","signature":"b"},
      "windows-x86_64":{"url":"https://h/win","signature":"c"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.text(), "0.5.0");
  const std::vector<std::string> deb{"linux-x86_64-deb", "linux-x86_64"};
  const std::vector<std::string> plain{"linux-x86_64"};
  const std::vector<std::string> arm{"linux-aarch64"};
  EXPECT_EQ(select_platform(*m, deb)->url, "https://h/deb");
  EXPECT_EQ(select_platform(*m, plain)->url, "https://h/plain");
  EXPECT_EQ(select_platform(*m, arm).error(),
            "the update manifest has no package for this platform (linux-aarch64)");
}

// The error goes to a log line and to the window: a key of the host's in it is one short line.
TEST(Manifest, FailuresQuoteAPlatformKeyAsOneShortLine) {
  const std::string long_key(300, 'k');
  const std::string entry = R"({"url":"https://h/p"})";
  // In the first row the JSON escapes become a delete character and a line feed inside the key,
  // and the error shows the key without them. The second row gives one 300-character key twice,
  // and the error quotes its first 100 characters.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"version":"0.5.0","platforms":{"linux\u007f\n-x86_64":)" + entry + "}}",
       "platform `linux-x86_64`: missing field `signature`"},
      {R"({"version":"0.5.0","platforms":{")" + long_key +
           R"(":{"url":"https://h/p","signature":"s"},")" + long_key +
           R"(":{"url":"https://h/p","signature":"s"}}})",
       "duplicate platform `" + long_key.substr(0, 100) + "`"},
  };
  for (const auto& c : cases) {
    const auto m = read(c.json);
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error(), c.error);
  }
}

TEST(SignedVersion, MustNameTheAnnouncedVersion) {
  const auto announced = *parse_semver("0.5.0");
  // The comment is a list of fields separated by tabs, and the version may stand anywhere in it.
  // The next check shows that a "v" before the signed version makes no difference.
  EXPECT_TRUE(check_signed_version("timestamp:1\tversion:0.5.0\tfile:x", announced));
  EXPECT_TRUE(check_signed_version("version:v0.5.0", announced));
  EXPECT_EQ(check_signed_version("timestamp:1\tversion:0.6.0", announced).error(),
            "The update was signed for version 0.6.0 but the update endpoint announced version "
            "0.5.0. The endpoint response may have been tampered with to force installing a "
            "different release.");
  EXPECT_FALSE(check_signed_version("version:0.5.0+b", announced)) << "build metadata counts";
  // A comment without a version field fails, as does an empty one: silence about the version is
  // not agreement.
  EXPECT_FALSE(check_signed_version("timestamp:1\tfile:x", announced));
  EXPECT_FALSE(check_signed_version("", announced));
  EXPECT_TRUE(check_signed_version("version:0.5.0\tversion:0.6.0", announced)) << "the first wins";
}

// Both versions come from the update host; the error that quotes them is one line of the log.
TEST(SignedVersion, QuotesEitherVersionCutShort) {
  const std::string long_pre(300, 'x');
  const auto announced = *parse_semver("0.5.0-" + long_pre);
  const auto error = check_signed_version("version:0.6.0-" + long_pre, announced).error();
  // A quoted version is cut at 100 characters: "0.6.0-" and "0.5.0-" take 6 of them, which leaves
  // 94 for the x's.
  const std::string cut = long_pre.substr(0, 94);
  EXPECT_EQ(error, "The update was signed for version 0.6.0-" + cut +
                       " but the update endpoint announced version 0.5.0-" + cut +
                       ". The endpoint response may have been tampered with to force installing "
                       "a different release.");
}

}  // namespace
}  // namespace korvale::app::updater
