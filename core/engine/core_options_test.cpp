/*
 * Checks how environment values override the shell's options and which backend addresses are
 * trimmed or accepted. The tests are tables run in loops, with the case's name or input attached
 * to failures. The first one sets process-wide environment variables for each case, so it must not
 * run beside other code that reads them in the same process.
 */
#include "core/engine/core_options.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "testing/env_guard.hpp"

namespace korvale::engine {
namespace {

using testkit::EnvGuard;

struct EnvCase {
  std::string_view name;
  // In these three fields an empty optional means the variable is not set, while "" means it is
  // set to nothing; both must give the same outcome.
  std::optional<std::string> url_env;
  std::optional<std::string> dev_env;
  std::optional<std::string> ca_env;
  bool shell_dev_inputs;
  std::string_view url;
  bool dev_inputs;
  std::optional<std::string_view> extra_ca;
};

// Carries spaces and a slash on purpose: each case without a usable address of its own also proves
// that the shell's value gets trimmed.
constexpr std::string_view kShellUrl = " https://api.korvale.example/ ";
constexpr std::string_view kShellTrimmed = "https://api.korvale.example";

// The literal "\xfe" "1" is split because a hex escape takes in every hex digit that follows:
// joined, it would be one escape too large for a char. The "1" matters, as it would switch the
// inputs on if the bad byte were merely dropped.
const EnvCase kEnvCases[] = {
    {"nothing set", {}, {}, {}, false, kShellTrimmed, false, {}},
    {"blank values count as unset", " \t ", "\u3000", "  ", false, kShellTrimmed, false, {}},
    {"empty values count as unset", "", "", "", false, kShellTrimmed, false, {}},
    {"text that is not UTF-8 counts as unset",
     "https://x.example\xff",
     "\xfe"
     "1",
     "/ca\xff.pem",
     false,
     kShellTrimmed,
     false,
     {}},
    {"a service address, trimmed as the start trims it",
     "\u00a0 http://127.0.0.1:8080// ",
     {},
     {},
     false,
     "http://127.0.0.1:8080",
     false,
     {}},
    {"TRUE", {}, "TRUE", {}, false, kShellTrimmed, true, {}},
    {"True with spaces", {}, " True ", {}, false, kShellTrimmed, true, {}},
    {"1", {}, "1", {}, false, kShellTrimmed, true, {}},
    {"yes does not switch them on", {}, "yes", {}, false, kShellTrimmed, false, {}},
    {"0 does not switch them off", {}, "0", {}, true, kShellTrimmed, true, {}},
    {"false does not switch them off", {}, "false", {}, true, kShellTrimmed, true, {}},
    {"an extra CA file, kept although it does not exist",
     {},
     {},
     " /nonexistent/extra-ca.pem ",
     false,
     kShellTrimmed,
     false,
     "/nonexistent/extra-ca.pem"},
};

TEST(ResolveOptions, AppliesTheEnvironment) {
  for (const auto& c : kEnvCases) {
    SCOPED_TRACE(c.name);
    // All three variables are governed in each case, even those it leaves unset, so that the
    // developer's own environment cannot decide a result. The guards must stay alive until
    // resolve_options has returned.
    const EnvGuard url(std::string(kBackendUrlEnv), c.url_env);
    const EnvGuard dev(std::string(kDevInputsEnv), c.dev_env);
    const EnvGuard ca(std::string(kExtraCaEnv), c.ca_env);
    CoreOptions shell;
    shell.backend_url = kShellUrl;
    shell.data_dir = "/var/empty/korvale";
    shell.dev_inputs = c.shell_dev_inputs;

    const CoreOptions resolved = resolve_options(shell);
    EXPECT_EQ(resolved.backend_url, c.url);
    EXPECT_EQ(resolved.dev_inputs, c.dev_inputs);
    if (c.extra_ca) {
      // ASSERT rather than EXPECT, since the next line dereferences the optional; a failure here
      // also ends the remaining cases.
      ASSERT_TRUE(resolved.extra_ca);
      EXPECT_EQ(*resolved.extra_ca, std::filesystem::path(*c.extra_ca));
    } else {
      EXPECT_FALSE(resolved.extra_ca);
    }
    EXPECT_EQ(resolved.data_dir, shell.data_dir) << "the rest is the shell's";
  }
}

TEST(TrimBackendUrl, WhiteSpaceAndEveryTrailingSlash) {
  const struct {
    std::string_view in;
    std::string_view out;
  } kCases[] = {
      {"  https://api.korvale.example///  ", "https://api.korvale.example"},
      {"https://api.korvale.example/v3/", "https://api.korvale.example/v3"},
      {"\u2003https://api.korvale.example\u00a0", "https://api.korvale.example"},
      {"///", ""},
      {" / / ", "/ "},
  };
  for (const auto& c : kCases) EXPECT_EQ(trim_backend_url(c.in), c.out) << c.in;
}

TEST(CheckBackendUrl, HttpsOrAPlainLoopbackAddress) {
  const struct {
    std::string_view url;
    bool accepted;
  } kCases[] = {
      {"https://api.korvale.example", true},
      {"HTTPS://API.KORVALE.EXAMPLE:8443", true},
      {"http://127.0.0.1:9", true},
      {"http://127.45.6.7", true},
      {"http://[::1]:8080", true},
      {"http://localhost:8080", true},
      {"http://api.korvale.example", false},
      {"http://128.0.0.1", false},
      {"http://localhost.korvale.example", false},
      {"ftp://127.0.0.1", false},
      {"api.korvale.example", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto checked = check_backend_url(c.url);
    EXPECT_EQ(checked.has_value(), c.accepted);
    // The error may be read only when there is one; calling error() on a success is undefined.
    if (!checked) {
      EXPECT_EQ(checked.error().code(), api::CoreError::Code::Other);
      EXPECT_EQ(
          checked.error().detail(),
          "backend URL must be https (plain http only for a loopback host): " + std::string(c.url));
    }
  }
}

}  // namespace
}  // namespace korvale::engine
