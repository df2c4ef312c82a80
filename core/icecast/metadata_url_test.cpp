/*
 * Compares whole addresses from both builders with literal strings, so that parameter order,
 * encoding, port and brackets are all pinned at once. No server is involved.
 */
#include "core/icecast/metadata_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::icecast {
namespace {

TEST(MetadataUrl, Icecast) {
  struct Case {
    std::string host;
    std::uint16_t port;
    bool tls;
    std::string mount, song, expected;
  };
  // The second case covers both sides of the encoder: "~-._" stay as they are, "+/?=#" become %XX,
  // and the two bytes of the accented letter are encoded one by one. An empty song keeps its
  // parameter, with nothing after the "=".
  const Case cases[] = {
      {"radio.example", 8000, false, "/live", "A & B",
       "http://radio.example:8000/admin/metadata?mount=%2Flive&mode=updinfo&song=A%20%26%20B"},
      {"::1", 8443, true, "/a b", "Caf\xC3\xA9 ~-._+/?=#",
       "https://[::1]:8443/admin/"
       "metadata?mount=%2Fa%20b&mode=updinfo&song=Caf%C3%A9%20~-._%2B%2F%3F%"
       "3D%23"},
      {"127.0.0.1", 80, false, "/m", "",
       "http://127.0.0.1:80/admin/metadata?mount=%2Fm&mode=updinfo&song="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metadata_url(c.host, c.port, c.tls, c.mount, c.song), c.expected);
  }
}

TEST(MetadataUrl, Shoutcast) {
  struct Case {
    std::optional<std::uint32_t> sid;
    std::string password, song, expected;
  };
  // A missing sid drops the whole parameter; 4294967295 is the largest value the type holds.
  const Case cases[] = {
      {std::nullopt, "p&ss w", "A & B",
       "http://sc.example:8000/admin.cgi?pass=p%26ss%20w&mode=updinfo&song=A%20%26%20B"},
      {3, "secret", "", "http://sc.example:8000/admin.cgi?sid=3&pass=secret&mode=updinfo&song="},
      {4294967295u, "x", "\xC3\xA9",
       "http://sc.example:8000/admin.cgi?sid=4294967295&pass=x&mode=updinfo&song=%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shoutcast_metadata_url("sc.example", 8000, false, c.sid, c.password, c.song),
              c.expected);
  }
  // The colons in the host alone call for the brackets.
  EXPECT_EQ(shoutcast_metadata_url("fe80::1", 9000, true, std::nullopt, "p", "s"),
            "https://[fe80::1]:9000/admin.cgi?pass=p&mode=updinfo&song=s");
}

}  // namespace
}  // namespace korvale::icecast
