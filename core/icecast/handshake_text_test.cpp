#include <gtest/gtest.h>

#include "core/icecast/icecast_source.hpp"
#include "core/icecast/reply_text.hpp"
#include "core/icecast/shoutcast_source.hpp"
#include "testing/icecast/test_helpers.hpp"

namespace korvale::icecast {
namespace {

SourceRequest full_request() {
  SourceRequest r = test::icecast_request(8000);
  r.host = "radio.example.org";
  r.password = "hackme";
  r.is_public = true;
  r.genre = "Jazz";
  r.url = "https://radio.example.org";
  r.expect_continue = true;
  return r;
}

TEST(IcecastHead, PutWithEveryOptionalLine) {
  EXPECT_EQ(icecast_head(full_request(), false),
            "PUT /live HTTP/1.1\r\n"
            "Host: radio.example.org:8000\r\n"
            "Authorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
            "User-Agent: KorvaleBroadcaster/1.2.3\r\n"
            "Content-Type: audio/mpeg\r\n"
            "ice-name: Radio Test\r\n"
            "ice-description: Radio Test Morning\r\n"
            "ice-bitrate: 128\r\n"
            "ice-public: 1\r\n"
            "ice-genre: Jazz\r\n"
            "ice-url: https://radio.example.org\r\n"
            "Expect: 100-continue\r\n"
            "ice-audio-info: ice-samplerate=44100;ice-bitrate=128;ice-channels=2\r\n"
            "\r\n");
}

TEST(IcecastHead, SourceOnIpv6WithoutOptionalLines) {
  SourceRequest r = full_request();
  r.host = "::1";
  r.port = 8443;
  r.password = "p\xC3\xA4ss:w";  // UTF-8 and a colon go into the credentials unchanged
  r.is_public = false;
  r.genre = " \t ";
  r.url = "";
  r.name = "\tRadio\x01 Test ";  // station texts lose their control characters
  r.channels = 1;
  r.sample_rate = 48000;
  EXPECT_EQ(icecast_head(r, true),
            "SOURCE /live HTTP/1.0\r\n"
            "Host: [::1]:8443\r\n"
            "Authorization: Basic c291cmNlOnDDpHNzOnc=\r\n"
            "User-Agent: KorvaleBroadcaster/1.2.3\r\n"
            "Content-Type: audio/mpeg\r\n"
            "ice-name: Radio Test\r\n"
            "ice-description: Radio Test Morning\r\n"
            "ice-bitrate: 128\r\n"
            "ice-public: 0\r\n"
            "ice-audio-info: ice-samplerate=48000;ice-bitrate=128;ice-channels=1\r\n"
            "\r\n");
}

TEST(IcecastHead, OptionalLinesFollowBlanknessNotTheCleanedText) {
  SourceRequest r = full_request();
  r.genre = "\x01";       // not blank: the line is written, with nothing left after cleaning
  r.url = " \t\xC2\xA0";  // blank, also in the Unicode sense: no line
  const std::string head = icecast_head(r, false);
  EXPECT_NE(head.find("\r\nice-public: 1\r\nice-genre: \r\nExpect: 100-continue\r\n"),
            std::string::npos)
      << head;
}

TEST(ShoutcastText, PasswordLinesAndHeaders) {
  SourceRequest r = full_request();
  r.dialect = Shoutcast1{};
  EXPECT_EQ(shoutcast_password_line(r), "hackme\r\n");
  r.dialect = Shoutcast2{3};
  EXPECT_EQ(shoutcast_password_line(r), "hackme:#3\r\n");
  r.genre = "   ";
  r.url = "";
  EXPECT_EQ(shoutcast_headers(r),
            "content-type:audio/mpeg\r\nicy-name:Radio Test\r\nicy-genre:\r\nicy-url:\r\n"
            "icy-pub:1\r\nicy-br:128\r\n\r\n");
}

TEST(ShoutcastText, JudgingTheAnswerLine) {
  EXPECT_TRUE(shoutcast_line("OK2"));
  EXPECT_TRUE(shoutcast_line("OK"));
  EXPECT_EQ(
      shoutcast_line("HTTP/1.0 404 Not Found").error(),
      ConnectError::wrong_server_kind("HTTP reply to a Shoutcast login: HTTP/1.0 404 Not Found"));
  EXPECT_EQ(shoutcast_line("invalid password").error(),
            ConnectError::login_refused("invalid password"));
  EXPECT_EQ(shoutcast_line("ok").error(), ConnectError::login_refused("ok"));  // case matters
  EXPECT_EQ(shoutcast_line(std::string(200, 'x')).error(),
            ConnectError::login_refused(std::string(120, 'x')));
}

TEST(ReplyText, HeaderLookup) {
  const std::string head =
      "HTTP/1.0 200 OK\r\nServer:  Icecast 2.4.4 \r\nX-Empty:\r\nno colon here\n"
      "server: second\r\n\r\n";
  EXPECT_EQ(header_value(head, "SERVER"), "Icecast 2.4.4");
  EXPECT_EQ(header_value(head, "x-empty"), "");
  EXPECT_EQ(header_value(head, "HTTP/1.0 200 OK"), std::nullopt);  // the status line never matches
  EXPECT_EQ(header_value(head, "no colon here"), std::nullopt);
  EXPECT_EQ(header_value(head, "missing"), std::nullopt);
}

TEST(ReplyText, Banner) {
  struct Case {
    std::string head;
    std::optional<std::string> banner;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n", "Icecast 2.4.4"},
      {"HTTP/1.0 401 x\r\nServer: Icecast 2.4.4\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\n",
       "Icecast 2.4.4"},
      {"HTTP/1.0 401 x\r\nServer:   \r\nWWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n",
       "Icecast2 Server"},
      {"HTTP/1.0 401 x\r\nServer:   \r\nWWW-Authenticate: Basic charset=x\r\n\r\n", std::nullopt},
      {"HTTP/1.0 401 x\r\nWWW-Authenticate: Basic realm=\"\"\r\n\r\n", std::nullopt},
      {"HTTP/1.0 401 x\r\nWWW-Authenticate: Basic REALM=\"upper\"\r\n\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nServer: " + std::string(100, 'S') + "\r\n\r\n", std::string(80, 'S')},
      {"HTTP/1.0 200 OK\r\nServer: Evil\x1b[31m\r\n\r\n", "Evil[31m"},
      {"HTTP/1.0 200 OK\r\n\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_banner(c.head), c.banner) << c.head;
}

TEST(ReplyText, StripTags) {
  EXPECT_EQ(strip_tags("<html><head><title>401 Unauthorized</title></head>\n<body>\n  <p>You "
                       "need   to\tauthenticate</p></body></html>\n"),
            "401 Unauthorized You need to authenticate");
  EXPECT_EQ(strip_tags("a>b"), "a b");
  EXPECT_EQ(strip_tags("unclosed <tag and more"), "unclosed");
  EXPECT_EQ(strip_tags(""), "");
}

TEST(ReplyText, IcecastVersionRule) {
  const std::pair<const char*, bool> cases[] = {
      {"Icecast 2.5.0", true},
      {"icecast 2.5-beta3", true},
      {"Icecast 3.0", true},
      {"Icecast 2.4.4", false},
      {"Icecast 2.4.0-kh22", false},
      {"Icecast 2.5.0-KH1", false},
      {"Icecast", false},
      {"Icecast 2", false},
      {"Shoutcast 2.5", false},
      {"Icecast 99999999999.1", false},
      {"Icecast2 Server", false},
  };
  for (const auto& [banner, qualifies] : cases) {
    EXPECT_EQ(banner_is_icecast_2_5_or_newer(banner), qualifies) << banner;
  }
}

TEST(ConnectErrors, FromIoFailures) {
  const net::IoError not_tls{0, "wrong version number", net::TlsFailure::not_tls};
  const net::IoError untrusted{0, "certificate verify failed: x", net::TlsFailure::bad_certificate};
  EXPECT_EQ(io_to_connect_error(not_tls, "TLS handshake"),
            ConnectError::tls_not_offered("wrong version number"));
  EXPECT_EQ(io_to_connect_error(untrusted, "TLS handshake"),
            ConnectError::tls("certificate verify failed: x"));
  EXPECT_EQ(io_to_connect_error(net::IoError::from_errno(ECONNREFUSED), "connect h:1"),
            ConnectError::refused("connect h:1: Connection refused"));
  EXPECT_EQ(io_to_connect_error(net::IoError::from_errno(EAGAIN), "reading reply"),
            ConnectError::timeout("reading reply: timed out"));
  EXPECT_EQ(io_to_connect_error(net::IoError::from_errno(ETIMEDOUT), "connect h:1"),
            ConnectError::timeout("connect h:1: timed out"));
  EXPECT_EQ(io_to_connect_error(net::IoError::from_errno(ECONNRESET), "sending request"),
            ConnectError::io("sending request: Connection reset by peer"));
}

}  // namespace
}  // namespace korvale::icecast
