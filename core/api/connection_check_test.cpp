/*
 * Pins down which profiles are refused before connecting, with which code, and the exact JSON text
 * of the replies. The first test runs a table of profiles and then compares two refusals as text;
 * the second does the same for successful replies.
 */
#include "core/api/connection_check.hpp"

#include <gtest/gtest.h>

#include "core/api/server_profile.hpp"
#include "core/json/json.hpp"

namespace korvale::api {
namespace {

TEST(ConnectionTest, RefusalsBeforeConnecting) {
  struct Case {
    ServerProfile profile;
    // Empty when the profile must pass.
    std::optional<std::string> code;
  };
  // Cases that leave out the kind rely on the profile's default being Icecast, as the
  // mount_invalid ones show.
  const Case cases[] = {
      {{.mount = "/live", .format = "aac"}, "unsupported_format"},
      {{.mount = "live", .format = "aac"}, "unsupported_format"},  // format is checked first
      {{.mount = "live"}, "mount_invalid"},
      {{.mount = "  "}, "mount_invalid"},
      {{.mount = " /live"}, std::nullopt},
      {{.mount = "/live", .format = "  "}, std::nullopt},  // a blank format is left to the engine
      {{.kind = ServerKind::Shoutcast1, .mount = ""}, std::nullopt},
      {{.mount = "/live", .format = "MP3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto refused = refuse_before_connecting(c.profile);
    // ASSERT rather than EXPECT, because a mismatch must end the test before the values are
    // dereferenced; the profile is printed to identify the case.
    ASSERT_EQ(refused.has_value(), c.code.has_value()) << json::to_text(c.profile);
    if (!refused) continue;
    EXPECT_EQ(refused->error_code, c.code);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->server, std::nullopt);
    EXPECT_EQ(refused->elapsed_ms, 0u);
  }
  EXPECT_EQ(json::to_text(*refuse_before_connecting({.mount = "live"})),
            R"({"ok":false,"errorCode":"mount_invalid",)"
            R"("detail":"an Icecast mount starts with /","server":null,"elapsedMs":0})");
  // No mount is needed here, as the format is refused before the mount is looked at.
  EXPECT_EQ(json::to_text(*refuse_before_connecting({.format = "ogg"})),
            R"({"ok":false,"errorCode":"unsupported_format","detail":"only MP3 can be sent",)"
            R"("server":null,"elapsedMs":0})");
}

TEST(ConnectionTest, WritesAllFiveKeys) {
  // The first piece needs the delimiter j because its text contains a parenthesis followed by a
  // quote, which would end a plain raw string. Absent values are expected as null, not left out.
  EXPECT_EQ(json::to_text(connected_on_air(12)),
            R"j({"ok":true,"errorCode":null,"detail":"connected now (on air)","server":null,)j"
            R"("elapsedMs":12})");
  EXPECT_EQ(json::to_text(ConnectionTest{.ok = true, .server = "Icecast 2.4.4", .elapsed_ms = 7}),
            R"({"ok":true,"errorCode":null,"detail":null,"server":"Icecast 2.4.4",)"
            R"("elapsedMs":7})");
}

}  // namespace
}  // namespace korvale::api
