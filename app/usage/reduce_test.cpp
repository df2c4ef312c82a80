#include "app/usage/reduce.hpp"

#include <gtest/gtest.h>

namespace korvale::app::usage {
namespace {

constexpr std::string_view kMesh = ".mesh.example";

TEST(UsageHost, KeepsOnlyAPublicHostName) {
  struct Case {
    std::string_view written;
    std::string_view want;
  };
  const Case cases[] = {
      {"  HTTPS://Source:secret@Stream.Example.COM:8443/live?x=1#top ", "stream.example.com"},
      {"stream.example.com.", "stream.example.com"},
      {"stream.example.com:8000", "stream.example.com"},
      {"user@a@stream.example.com", "stream.example.com"},
      {"[fd12:3456::1]:8000", "private"},
      {"[2001:DB8::1]:8000", "2001:db8::1"},
      {"[2001:db8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:0db8:0000::0001", "2001:db8::1"},
      {"192.168.1.20", "private"},
      {"192.168.1.20:8000", "private"},
      {"8.8.8.8", "8.8.8.8"},
      {"radio", "private"},
      {"localhost", "private"},
      {"studio.localhost", "private"},
      {"box.local", "private"},
      {"box.lan", "private"},
      {"box.home", "private"},
      {"box.internal", "private"},
      {"box.localdomain", "private"},
      {"box.home.arpa", "private"},
      {"studio.mesh.example", "private"},
      {"", "private"},
      {"   ", "private"},
      {"...", "private"},
      {"icecast://", "private"},
      {"a.b:1:2", "a.b:1:2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reduce_host(c.written, kMesh), c.want) << "'" << c.written << "'";
  }
  const std::string long_name = std::string(300, 'a') + ".example.com";
  EXPECT_EQ(reduce_host(long_name, kMesh), std::string(253, 'a'));
}

TEST(UsageHost, PrivateAddresses) {
  struct Case {
    std::string_view address;
    bool is_private;
  };
  const Case cases[] = {
      {"10.0.0.1", true},
      {"10.255.255.255", true},
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.0.0", true},
      {"192.169.0.1", false},
      {"169.254.1.1", true},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"100.128.0.0", false},
      {"100.63.255.255", false},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"255.255.255.254", false},
      {"1.1.1.1", false},
      {"::", true},
      {"::1", true},
      {"::2", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", false},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe00::1", false},
      {"::ffff:192.168.1.1", true},
      {"::ffff:8.8.8.8", false},
      {"2001:db8::1", false},
  };
  for (const auto& c : cases) {
    const auto ip = parse_ip(c.address);
    ASSERT_TRUE(ip.has_value()) << c.address;
    EXPECT_EQ(is_private_ip(*ip), c.is_private) << c.address;
  }
  for (std::string_view not_ip : {"01.2.3.4", "1.2.3", "256.1.1.1", "fe80::1%eth0", "x"}) {
    EXPECT_FALSE(parse_ip(not_ip).has_value()) << not_ip;
  }
  EXPECT_EQ(canonical_text(*parse_ip("::FFFF:8.8.8.8")), "::ffff:8.8.8.8");
}

TEST(UsageMount, LosesItsQueryAndStaysShort) {
  EXPECT_EQ(reduce_mount("  /live.mp3?token=abc#x "), "/live.mp3");
  EXPECT_EQ(reduce_mount("/a#b?c"), "/a");
  EXPECT_EQ(reduce_mount("/" + std::string(200, 'm')), "/" + std::string(119, 'm'));
  EXPECT_EQ(reduce_mount(""), "");
}

}  // namespace
}  // namespace korvale::app::usage
