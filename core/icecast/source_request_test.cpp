/*
 * Checks the request helpers and the removal of credentials on plain values, without opening a
 * connection. Each test starts from test::icecast_request(8000) and changes the fields it is
 * about. The expected texts contain that helper's values, such as "/live" and "source", so the two
 * must change together.
 */
#include "core/icecast/source_request.hpp"

#include <gtest/gtest.h>

#include "core/util/text.hpp"
#include "testing/icecast/test_helpers.hpp"

namespace korvale::icecast {
namespace {

TEST(SourceRequest, LogFormShowsOnlyTheConnectionFieldsAndRedactsThePassword) {
  SourceRequest r = test::icecast_request(8000);
  r.dialect = Shoutcast2{7};
  EXPECT_EQ(describe(r),
            "SourceRequest { host: \"127.0.0.1\", port: 8000, tls: false, dialect: Shoutcast2 { "
            "sid: 7 }, mount: \"/live\", username: \"source\", password: \"<redacted>\" }");
  // Follows from the exact match above, but still guards the rule when someone adapts the expected
  // text to a new format.
  EXPECT_EQ(describe(r).find(r.password), std::string::npos);
}

TEST(SourceRequest, LogFormOfBrokenUtf8) {
  // An incomplete sequence at the end of a text once took the escaping formatter past it.
  SourceRequest r = test::icecast_request(8000);
  // 0xE8 opens a three-byte sequence and 0xC3 a two-byte one, while F0 9F 8E lacks its fourth
  // byte. Each incomplete sequence becomes a single U+FFFD, even the one of three bytes.
  r.host = "x\xE8";
  r.mount = "/l\xC3";
  r.username = "\xF0\x9F\x8E";
  EXPECT_EQ(describe(r),
            "SourceRequest { host: \"x\uFFFD\", port: 8000, tls: false, dialect: Icecast, "
            "mount: \"/l\uFFFD\", username: \"\uFFFD\", password: \"<redacted>\" }");
  EXPECT_EQ(describe(ConnectError::dns("resolve x\xE8: no address")),
            "Dns(\"resolve x\uFFFD: no address\")");
  EXPECT_EQ(describe(ConnectError::rejected({401, "r\xE8", "b\xE8", "s\xE8"})),
            "Rejected { status: 401, reason: \"r\uFFFD\", body: \"b\uFFFD\", banner: "
            "\"s\uFFFD\" }");
}

TEST(SourceRequest, SourcePort) {
  SourceRequest r = test::icecast_request(8000);
  EXPECT_EQ(source_port(r), 8000);
  r.dialect = Shoutcast1{};
  EXPECT_EQ(source_port(r), 8001);
  r.dialect = Shoutcast2{1};
  EXPECT_EQ(source_port(r), 8001);
  // The dialect is still Shoutcast2 here, so a plain + 1 would give port 0.
  r.port = 65535;
  EXPECT_EQ(source_port(r), 65535);
}

TEST(SourceRequest, ControlCharactersInLineFieldsAreRefused) {
  EXPECT_EQ(check_request(test::icecast_request(8000)), std::nullopt);
  SourceRequest fine = test::icecast_request(8000);
  fine.mount = "/caf\xC3\xA9 live";  // non-ASCII and spaces are not control characters
  EXPECT_EQ(check_request(fine), std::nullopt);

  struct Case {
    std::string SourceRequest::*field;
    std::string value;
    std::string name;
  };
  // The password with a NUL is built with its length, 4, because a plain literal would end after
  // "pw" and the case would hold no control character at all.
  const Case cases[] = {
      {&SourceRequest::mount, "/live\r\nX-Injected: 1", "mount"},
      {&SourceRequest::host, "example.org\n", "host"},
      {&SourceRequest::username, "source\t", "user name"},
      {&SourceRequest::password, "pw\r\nsecond line", "password"},
      {&SourceRequest::password, std::string("pw\0x", 4), "password"},
      {&SourceRequest::mount, "/live\x7F", "mount"},
      {&SourceRequest::mount, "/live\xC2\x85", "mount"},  // U+0085, a C1 control
  };
  for (const auto& c : cases) {
    SourceRequest r = test::icecast_request(8000);
    r.*c.field = c.value;
    const auto refused = check_request(r);
    ASSERT_TRUE(refused) << c.name;
    EXPECT_EQ(*refused, ConnectError::protocol("invalid request: the " + c.name +
                                               " contains a control character"));
    // Only the first password case contains this text; there it proves that the error does not
    // quote the refused value.
    EXPECT_EQ(refused->text().find("second line"), std::string::npos);
  }
}

TEST(OwnCredentials, RemovesThePasswordThePairAndTheToken) {
  SourceRequest r = test::icecast_request(8000);  // "source", "s3cret-pw"
  // "source:s3cret-pw" has 16 bytes, five full groups and one single byte, hence the two "=" at
  // the end.
  EXPECT_EQ(basic_token(r), "c291cmNlOnMzY3JldC1wdw==");
  struct Case {
    std::string user, password, text, expected;
  };
  // In "red: redder" the search goes on behind each hit, so "der" is left over. For "pw\xE8" both
  // the secret and the text are repaired to "pw" and U+FFFD, which is why they match. In the last
  // case the pair would be "source:", and it would be cut from the text if an empty password did
  // not switch the removal off.
  const Case cases[] = {
      {"source", "s3cret-pw", "Basic c291cmNlOnMzY3JldC1wdw== and s3cret-pw",
       "Basic <redacted> and <redacted>"},
      {"source", "s3cret-pw", "user source:s3cret-pw", "user <redacted>"},  // the pair, whole
      {"source", "s3cret-pw", "s3cret-pws3cret-pw", "<redacted><redacted>"},
      {"source", "red", "red: redder", "<redacted>: <redacted>der"},  // one pass
      {"source", "two  words ", "[two  words ]", "[<redacted>]"},
      {"source", "pw\xE8", "got pw\xE8!", "got <redacted>!"},
      {"source", "", "source: nothing to hide", "source: nothing to hide"},
  };
  for (const Case& c : cases) {
    r.username = c.user;
    r.password = c.password;
    // Reply texts are always repaired UTF-8 when they are searched.
    EXPECT_EQ(OwnCredentials(r).remove_from(util::to_valid_utf8(c.text)), c.expected) << c.text;
  }
  // A default-built object holds no secrets and returns the text as it came.
  EXPECT_EQ(OwnCredentials().remove_from("s3cret-pw"), "s3cret-pw");
}

}  // namespace
}  // namespace korvale::icecast
