/*
 * Checks that base_address ignores trailing slashes and that check_service_url accepts https for a
 * remote host but plain http for loopback hosts only.
 */
#include "core/backend/service_url.hpp"

#include <gtest/gtest.h>

namespace korvale::backend {
namespace {

TEST(BackendServiceUrl, BaseAddressIgnoresTrailingSlashes) {
  const std::string want = "https://svc.example/api/v3/broadcaster/";
  for (const char* url : {"https://svc.example", "https://svc.example/", "https://svc.example//",
                          "https://svc.example///"}) {
    EXPECT_EQ(base_address(url), want) << url;
  }
  // Slashes go from the end only; a path in the address itself is kept.
  EXPECT_EQ(base_address("https://svc.example/base/"),
            "https://svc.example/base/api/v3/broadcaster/");
  EXPECT_EQ(base_address("https://svc.example/r\xc3\xa9/"),
            "https://svc.example/r\xc3\xa9/api/v3/broadcaster/");
  // An empty address is not refused here: it gives the bare path.
  EXPECT_EQ(base_address(""), "/api/v3/broadcaster/");
}

TEST(BackendServiceUrl, EnvironmentAddressMustBeHttpsUnlessLoopback) {
  struct Case {
    const char* url;
    bool accepted;
  };
  for (const Case& c : {Case{"https://svc.example", true}, Case{"HTTPS://svc.example/x", true},
                        Case{"http://127.0.0.1:8080", true}, Case{"http://[::1]:9/", true},
                        Case{"http://localhost", true}, Case{"http://svc.example", false},
                        Case{"http://10.0.0.1", false}, Case{"ftp://127.0.0.1", false},
                        Case{"svc.example", false}, Case{"not a url", false}, Case{"", false}}) {
    EXPECT_EQ(check_service_url(c.url).has_value(), c.accepted) << c.url;
  }
  EXPECT_EQ(check_service_url("http://svc.example").error(),
            "backend URL must use https (http only for a loopback host)");
}

}  // namespace
}  // namespace korvale::backend
