/*
 * Pins down how a release document is read and when it becomes a notice. The cases start with
 * version text through parse, go on to notice_for, and end with the JSON reader for Latest. The
 * outer result of notice_for tells whether both versions could be read, the optional inside it
 * whether the release is newer. Everything works on literals in memory, so the tests share only
 * the page prefix.
 */
#include "app/release/notice.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace korvale::app::release_check {
namespace {

constexpr std::string_view kPrefix = "https://releases.example.com/";

TEST(ReleaseVersion, ParsesAsTheProgramDoes) {
  struct Case {
    std::string_view text;
    std::optional<util::Version> want;
  };
  // Outer spaces, leading small v's and whatever follows the third number are dropped, and missing
  // numbers count as 0, so "vv0.5" reads as 0.5.0. A dot must be followed by a number, and
  // 18446744073709551616 is 2^64, one more than 64 bits can hold.
  const Case cases[] = {
      {" 1.2.3-rc1 ", util::Version{1, 2, 3}},
      {"1.2.3.4", util::Version{1, 2, 3}},
      {"1", util::Version{1, 0, 0}},
      {"vv0.5", util::Version{0, 5, 0}},
      {"1.2.3+build.7", util::Version{1, 2, 3}},
      {"1.", std::nullopt},
      {"V1.2", std::nullopt},
      {"", std::nullopt},
      {"1.x", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << "'" << c.text << "'";
}

Latest latest(std::string version, std::map<std::string, std::string> url = {}) {
  return Latest{std::move(version), std::move(url)};
}

TEST(ReleaseNoticeFor, OnlyAStrictlyNewerReleaseGivesANotice) {
  struct Case {
    std::string_view release;
    bool notice;
  };
  // "0.5" compares as 0.5.0. "0.4.0-rc9" loses its suffix and equals the running 0.4.0, so it
  // gives no notice.
  const Case cases[] = {{"0.4.1", true},  {"0.5", true},    {"1.0.0", true},
                        {"0.4.0", false}, {"0.3.9", false}, {"0.4.0-rc9", false}};
  for (const auto& c : cases) {
    auto got = notice_for(latest(std::string(c.release)), "0.4.0", kPrefix);
    ASSERT_TRUE(got.has_value()) << c.release << ": " << got.error();
    EXPECT_EQ(got->has_value(), c.notice) << c.release;
  }
}

TEST(ReleaseNoticeFor, KeepsTheVersionAsWrittenAndOnlyPagesOfTheSite) {
  // A page is kept when its address starts with the prefix, byte for byte. "ca" is the prefix
  // itself and still counts; "es" differs in the scheme, "de" in letter case, "fr" has a longer
  // host name, and "it" lacks the closing slash.
  auto got = notice_for(latest(" vv0.5", {{"en", "https://releases.example.com/en/0.5"},
                                          {"ca", "https://releases.example.com/"},
                                          {"es", "http://releases.example.com/es"},
                                          {"de", "https://RELEASES.example.com/de"},
                                          {"fr", "https://releases.example.com.evil.net/fr"},
                                          {"it", "https://releases.example.com"},
                                          {"pt", "https://other.example.com/pt"}}),
                        "0.4.0", kPrefix);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_TRUE(got->has_value());
  const ReleaseNotice& notice = **got;
  EXPECT_EQ(notice.version, " vv0.5");
  EXPECT_EQ(notice.current_version, "0.4.0");
  // The map sorts by language, so "ca" comes before "en" here and in the JSON text below, whatever
  // the document's order.
  const std::map<std::string, std::string> kept{{"ca", "https://releases.example.com/"},
                                                {"en", "https://releases.example.com/en/0.5"}};
  EXPECT_EQ(notice.url, kept);
  EXPECT_EQ(
      json::to_text(notice),
      R"({"version":" vv0.5","currentVersion":"0.4.0","url":{"ca":"https://releases.example.com/","en":"https://releases.example.com/en/0.5"}})");
}

TEST(ReleaseNoticeFor, AVersionThatDoesNotReadIsAFailureNotTheLatest) {
  // The running version is held to the same reading as the document's: either one failing gives an
  // error, which callers can tell from "nothing newer".
  auto document = notice_for(latest("V2.0"), "0.4.0", kPrefix);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error(), "unreadable version V2.0");
  auto running = notice_for(latest("2.0"), "dev", kPrefix);
  ASSERT_FALSE(running.has_value());
  EXPECT_EQ(running.error(), "unreadable version dev");
}

// The error goes to a log line and to the window: the document's text in it is one short line.
TEST(ReleaseNoticeFor, AnUnreadableVersionIsQuotedAsOneShortLine) {
  // Control characters are dropped and the rest is cut at 100 characters: "x[2J" is 4, so 96 of
  // the 500 y's remain.
  const struct {
    std::string version;
    std::string quoted;
  } cases[] = {
      {"2.0\nrelease check: 9.9.9 is available", "2.0release check: 9.9.9 is available"},
      {std::string("x\x1b") + "[2J" + std::string(500, 'y'), "x[2J" + std::string(96, 'y')},
  };
  for (const auto& c : cases) {
    const auto notice = notice_for(latest(c.version), "0.4.0", kPrefix);
    ASSERT_FALSE(notice.has_value());
    EXPECT_EQ(notice.error(), "unreadable version " + c.quoted);
  }
}

TEST(ReleaseDocument, IsReadStrictly) {
  // Unknown fields such as "notes" are skipped, and a missing "url" reads as an empty map; only
  // "version" is required.
  auto plain = json::from_text<Latest>(R"({"version":"1.0","notes":"x"})");
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_TRUE(plain->url.empty());
  for (std::string_view bad : {
           R"({"url":{}})",
           R"({"version":"1.0","url":{"en":3}})",
           R"({"version":"1.0","url":["https://x/"]})",
           R"({"version":"1.0","version":"2.0"})",
           R"({"version":1})",
           R"({"version":"1.0"} x)",
           "",
       }) {
    EXPECT_FALSE(json::from_text<Latest>(bad).has_value()) << bad;
  }
  // White space after the closing brace is accepted, unlike the stray "x" in the list above.
  EXPECT_TRUE(json::from_text<Latest>("{\"version\":\"1.0\"}\r\n\t ").has_value());
}

}  // namespace
}  // namespace korvale::app::release_check
