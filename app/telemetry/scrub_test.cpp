#include "app/telemetry/scrub.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvale::app::telemetry {
namespace {

TEST(CrashScrub, MessageTexts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"GET https://user:pw@api.example/v1/x?token=abc&b=2 failed",
       "GET https://api.example/v1/x failed"},
      {"at http://u@127.0.0.1:8080?q=1", "at http://127.0.0.1:8080"},
      {"see \"wss://a:b@h/p#frag\" now", "see \"wss://h/p\" now"},
      {"https://h/p?x=1 and ftp://u:p@f/q?y", "https://h/p and ftp://f/q"},
      {"sent Authorization: Bearer abc.def ghi; more", "sent Authorization: Bearer [redacted]"},
      {"bearer tok at https://x@h/?q", "bearer [redacted]"},
      {"Authorization: Basic c291cmNlOmhhY2ttZQ== sent", "Authorization: Basic [redacted]"},
      {"BASIC abc then bearer def", "BASIC [redacted]"},
      {"icecast://source:pa/ss@radio.example:8000/live refused",
       "icecast://radio.example:8000/live refused"},
      {"https://user:pa?ss@api.example/v1", "https://api.example/v1"},
      {"https://user:pa#ss@api.example/v1#f", "https://api.example/v1"},
      {"http://u:p@ss@h:8000/", "http://h:8000/"},
      {"http://h:8000/admin/metadata?mount=/live&password=s3cret&mode=updinfo",
       "http://h:8000/admin/metadata"},
      {"GET /admin.cgi?sid=1&pass=s3cret&mode=updinfo",
       "GET /admin.cgi?sid=1&pass=[redacted]&mode=updinfo"},
      {"password=s3;cret Password=Other", "password=[redacted] Password=[redacted]"},
      {"bypass=1 compass=n", "bypass=1 compass=n"},
      {"file /home/alice/music/a.mp3", "file ~/music/a.mp3"},
      {"home /home/alice", "home ~"},
      {"other /home/alicex/a", "other /home/alicex/a"},
      {"file:///home/alice/a?x", "file://~/a"},
      {"broken \xff utf8", "broken \xef\xbf\xbd utf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_message(c.in, "/home/alice/"), c.out) << c.in;
}

TEST(CrashScrub, NoHomeLeavesPathsAndLongTextsAreCut) {
  EXPECT_EQ(scrub_message("/home/a/x", ""), "/home/a/x");
  EXPECT_EQ(scrub_message("/home/a/x", "/"), "/home/a/x");
  const std::string long_text(kMaxMessageBytes - 1, 'a');
  const std::string cut = scrub_message(long_text + "\xc3\xa9tail", "");
  EXPECT_EQ(cut, long_text);  // never half a character
}

}  // namespace
}  // namespace korvale::app::telemetry
