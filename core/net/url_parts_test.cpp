/*
 * Checks url_parts and is_loopback_host against tables of inputs; a failing row prints its input
 * and the loop goes on.
 */
#include "core/net/url_parts.hpp"

#include <gtest/gtest.h>

namespace korvale::net {
namespace {

TEST(NetUrlParts, OriginOfAnAbsoluteAddress) {
  struct Case {
    const char* url;
    std::optional<UrlParts> parts;
  };
  // An address without a scheme gives nothing rather than a guess, since the parser is called with
  // no flags.
  const Case cases[] = {
      {"HTTPS://Svc.Example/x?y=1", UrlParts{"https", "svc.example", "443"}},
      {"http://localhost", UrlParts{"http", "localhost", "80"}},
      {"http://127.0.0.1:8080/api/", UrlParts{"http", "127.0.0.1", "8080"}},
      {"http://[::1]:9/", UrlParts{"http", "[::1]", "9"}},
      {"svc.example/x", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_parts(c.url), c.parts) << c.url;
  }
}

TEST(NetUrlParts, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  // The near misses matter: ::2 differs from loopback in its last byte alone, and 127.example
  // begins like a loopback address but is a name.
  for (const Case& c :
       {Case{"127.0.0.1", true}, Case{"127.255.3.4", true}, Case{"::1", true}, Case{"[::1]", true},
        Case{"localhost", true}, Case{"LocalHost", true}, Case{"128.0.0.1", false},
        Case{"10.0.0.1", false}, Case{"::2", false}, Case{"localhost.example", false},
        Case{"127.example", false}, Case{"", false}}) {
    EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace korvale::net
