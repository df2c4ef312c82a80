#include "core/backend/service_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace korvale::backend {
namespace {

// The host is named once, however the address spells it: a name, an IPv4 address, an IPv6
// address in brackets (the transport writes it without them), and a name that is a word of the
// replacement itself.
TEST(ServiceClientNetErr, TheHostBecomesTheServiceOnce) {
  struct Case {
    std::string failure, url, expected;
  };
  const Case cases[] = {
      {"Could not connect to service port 8443: refused", "https://service:8443/x",
       "Could not connect to the service: refused"},
      {"Could not resolve host: the", "https://the/x", "Could not resolve host: the service"},
      {"Failed to connect to 127.0.0.1 port 8443 after 2 ms", "https://127.0.0.1:8443/x",
       "Failed to connect to the service after 2 ms"},
      {"Failed to connect to svc.example port 443 after 2 ms", "https://svc.example/x",
       "Failed to connect to the service after 2 ms"},
      {"Failed to connect to 2001:DB8::1 port 8443 after 2 ms", "https://[2001:db8::1]:8443/x",
       "Failed to connect to the service after 2 ms"},
      {"Recv failure from [::1]:8443, then ::1 again", "https://[::1]:8443/x",
       "Recv failure from the service, then the service again"},
  };
  for (const auto& c : cases) {
    const ApiError error = net_err(c.failure, c.url);
    ASSERT_TRUE(std::holds_alternative<ApiError::Transport>(error.failure)) << c.url;
    EXPECT_EQ(std::get<ApiError::Transport>(error.failure).text, c.expected) << c.url;
  }
}

}  // namespace
}  // namespace korvale::backend
