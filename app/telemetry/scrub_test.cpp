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
      // A key whose last word names a secret, in any spelling of the word.
      {"mypassword=a DB_PASS=b api_token=c x.passwd=d client-secret=e",
       "mypassword=[redacted] DB_PASS=[redacted] api_token=[redacted] x.passwd=[redacted] "
       "client-secret=[redacted]"},
      {"dbPass=a refreshToken=b&ok=1 --password=c x_PaSS=d",
       "dbPass=[redacted] refreshToken=[redacted]&ok=1 --password=[redacted] x_PaSS=[redacted]"},
      {"GET /x?sid=1&accessToken=t&mode=a", "GET /x?sid=1&accessToken=[redacted]&mode=a"},
      {"a=password=b", "a=password=[redacted]"},
      // "pass" only as a whole word: these keys end in other words.
      {"passage=1 compass_needle=2 passes=3 tokens=4 secretary=5 pass_count=6",
       "passage=1 compass_needle=2 passes=3 tokens=4 secretary=5 pass_count=6"},
      // An "@" past the authority is part of the path; the host and path stay.
      {"GET https://api.example/v1/users/dj@example.com failed",
       "GET https://api.example/v1/users/dj@example.com failed"},
      {"at http://[::1]:8080/a@b?q=1 and https://h:8443/@me#x",
       "at http://[::1]:8080/a@b and https://h:8443/@me"},
      {"https://u:p@api.example/v1/users/dj@example.com",
       "https://api.example/v1/users/dj@example.com"},
      // An address inside another's path loses its user info too; one nested deeper than the
      // cleaner follows leaves its path out.
      {"GET https://api.example/v1/fetch://u:S3cr3tPw@[::1]:8080/a@b?token=x",
       "GET https://api.example/v1/fetch://[::1]:8080/a@b"},
      {"https://a/1/http://b/2/http://c/3/http://d/4/http://e/5/http://u:pw@f/6",
       "https://a/1/http://b/2/http://c/3/http://d/4/http://e"},
      // Before the first "/" no host and port: a password holding "/", cut to the last "@".
      {"http://u:p/w@h/x@y z", "http://y z"},
      {"http://u:/pw@h/x", "http://h/x"},
      {"http://u@a:b/c@d/e", "http://d/e"},
      // A query taken out must not leave a scheme word before a blank uncut.
      {"see http://h/bearer?x y", "see http://h/bearer [redacted]"},
      {"file /home/alice/music/a.mp3", "file ~/music/a.mp3"},
      {"home /home/alice", "home ~"},
      {"other /home/alicex/a", "other /home/alicex/a"},
      {"file:///home/alice/a?x", "file://~/a"},
      {"broken \xff utf8", "broken \xef\xbf\xbd utf8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_message(c.in, "/home/alice/"), c.out) << c.in;
    // A report read back is scrubbed again: that changes nothing.
    EXPECT_EQ(scrub_message(c.out, ""), c.out) << c.out;
  }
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
