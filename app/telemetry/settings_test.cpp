#include "app/telemetry/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace korvale::app::telemetry {
namespace {

TEST(CrashSettings, EndpointForms) {
  struct Case {
    std::string dsn;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://abc123@o1.ingest.example/42",
       "https://o1.ingest.example/api/42/envelope/?sentry_key=abc123&sentry_version=7"},
      {"https://abc:secret@reports.example:8443/sub/path/7/",
       "https://reports.example:8443/sub/path/api/7/envelope/?sentry_key=abc&sentry_version=7"},
      {"HTTPS://k@Reports.Example/1",
       "https://Reports.Example/api/1/envelope/?sentry_key=k&sentry_version=7"},
      {"http://k@127.0.0.1:9000/3",
       "http://127.0.0.1:9000/api/3/envelope/?sentry_key=k&sentry_version=7"},
      {"http://k@localhost/3", "http://localhost/api/3/envelope/?sentry_key=k&sentry_version=7"},
      {"http://k@[::1]:9/3", "http://[::1]:9/api/3/envelope/?sentry_key=k&sentry_version=7"},
      // Only loopback may be plain http; the rest is refused rather than guessed at.
      {"http://k@reports.example/3", std::nullopt},
      {"ftp://k@reports.example/3", std::nullopt},
      {"https://reports.example/3", std::nullopt},  // no key
      {"https://@reports.example/3", std::nullopt},
      {"https://k&x=1@reports.example/3", std::nullopt},  // key would change the query
      {"https://k@reports.example/", std::nullopt},       // no project
      {"https://k@reports.example/a-b", std::nullopt},
      {"https://k@reports.example/3?x=1", std::nullopt},
      {"https://k@reports.example/3#f", std::nullopt},
      {"https://k@reports example/3", std::nullopt},
      {"https://k@reports.example/3\r\nX: y", std::nullopt},
      {"https://k@/3", std::nullopt},
      {"not a dsn", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_dsn(c.dsn);
    if (c.url) {
      ASSERT_TRUE(got) << c.dsn;
      EXPECT_EQ(got->envelope_url, *c.url) << c.dsn;
    } else {
      EXPECT_FALSE(got) << c.dsn;
    }
  }
}

TEST(CrashSettings, EnvironmentRules) {
  const std::string dsn = "  https://k@reports.example/1\t\n";
  struct Case {
    const char* env;
    std::string environment;
  };
  const Case cases[] = {
      {nullptr, "production"},
      {"", ""},  // set empty stays empty
      {" staging ", " staging "},
      {"\xff\xfe", "production"},  // not valid UTF-8 counts as unset
  };
  for (const auto& c : cases) {
    const auto got = settings_from(dsn.c_str(), c.env, "0.4.0");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->environment, c.environment);
    EXPECT_EQ(got->release, "korvale-broadcaster@0.4.0+unknown");
    EXPECT_EQ(got->dsn.envelope_url,
              "https://reports.example/api/1/envelope/?sentry_key=k&sentry_version=7");
  }
}

TEST(CrashSettings, OffWithoutAUsableEndpoint) {
  EXPECT_EQ(settings_from(nullptr, nullptr, "0.4.0").error(), Off::unset);
  EXPECT_EQ(settings_from("", nullptr, "0.4.0").error(), Off::unset);
  EXPECT_EQ(settings_from(" \t \n", nullptr, "0.4.0").error(), Off::unset);
  EXPECT_EQ(settings_from("https://k@example/1\xff", nullptr, "0.4.0").error(), Off::unset);
  EXPECT_EQ(settings_from("http://k@reports.example/1", nullptr, "0.4.0").error(), Off::unusable);
}

}  // namespace
}  // namespace korvale::app::telemetry
