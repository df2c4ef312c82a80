/*
 * Checks the platform helpers in two ways: pure functions are fed tables of inputs, and the
 * functions that ask the system are compared with what the same system calls return or run under
 * an environment set for one block. No host name or release is hard-coded as the machine's own.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/platform/data_dir.hpp"
#include "core/platform/device_name.hpp"
#include "core/platform/home_dir.hpp"
#include "core/platform/os_label.hpp"
#include "testing/env_guard.hpp"

namespace korvale::platform {
namespace {

using testkit::EnvGuard;

TEST(OsLabel, WindowsRule) {
  // The third number decides, compared as a number: 100000 passes 22000 although it would sort
  // before it as text. Two parts leave the build 0, and a letter or a fourth part fails the parse,
  // which also ends in "windows 10".
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.21999", "windows 10"}, {"10.0.22000", "windows 11"},
      {"10.0.22631", "windows 11"}, {"10.0.100000", "windows 11"},
      {"10.0", "windows 10"},       {"10.0.x", "windows 10"},
      {"", "windows 10"},           {"10.0.22000.1", "windows 10"},
  };
  for (const auto& [version, label] : cases) EXPECT_EQ(windows_label(version), label) << version;
}

TEST(OsLabel, MacosRule) {
  // A text that fails to parse, such as "14.beta" or "Rolling", is kept with its case.
  const std::pair<const char*, const char*> cases[] = {
      {"14.2.1", "macos 14.2"}, {"14.0.0", "macos 14"},       {"13.0", "macos 13"},
      {"15", "macos 15"},       {"14.beta", "macos 14.beta"}, {"Rolling", "macos Rolling"},
  };
  for (const auto& [version, label] : cases) EXPECT_EQ(macos_label(version), label) << version;
}

TEST(OsLabel, OtherSystemsLowerCasedAsAWhole) {
  EXPECT_EQ(generic_label("Linux", "6.1.0-18-AMD64"), "linux 6.1.0-18-amd64");
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  // The release differs per machine, so the expected label is built from the same uname data.
  EXPECT_EQ(os_label(), generic_label(u.sysname, u.release));
  EXPECT_TRUE(os_label().starts_with("linux "));
}

TEST(DeviceName, TrimmedValidAndNeverEmpty) {
  // The lone byte e9 is not valid UTF-8 and becomes the three bytes of U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"studio-pc", "studio-pc"},     {"studio-pc ", "studio-pc"},
      {" \t\n", "unknown"},           {"", "unknown"},
      {"caf\xe9", "caf\xef\xbf\xbd"},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(device_name_from(host), name) << host;

  // One byte is held back below, so a cut name still ends in a zero.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(device_name(), device_name_from(host));
}

TEST(DataDir, Sources) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* passwd_home;
    const char* want;
  };
  const Case cases[] = {
      {"/x/conf", "/home/a", "/home/p", "/x/conf"},
      {"rel/conf", "/home/a", "/home/p", "/home/a/.config"},  // relative XDG is ignored
      {"", "/home/a", "/home/p", "/home/a/.config"},
      {"", "", "/home/p", "/home/p/.config"},
      {"", "", "", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config_dir_from(c.xdg, c.home, c.passwd_home), c.want) << c.xdg << "|" << c.home;
  }
}

TEST(DataDir, FromTheEnvironment) {
  {
    // HOME is left alone here, since an absolute XDG_CONFIG_HOME makes it irrelevant.
    EnvGuard xdg("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(default_data_dir(), "/srv/conf/com.korvale.broadcaster");
  }
  {
    EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvGuard home("HOME", "/home/dj");
    EXPECT_EQ(default_data_dir(), "/home/dj/.config/com.korvale.broadcaster");
  }
  {
    EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(default_data_dir(),
              std::filesystem::path(pw->pw_dir) / ".config" / "com.korvale.broadcaster");
  }
}

TEST(HomeDir, TheEnvironmentFirstThenThePasswordEntry) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  // Copied, because a later getpwuid call may overwrite the record.
  const std::string entry = pw->pw_dir;
  struct Case {
    std::optional<std::string> home;  // none: unset
    std::string want;
  };
  // An empty HOME counts the same as an unset one.
  const Case cases[] = {
      {"/home/dj", "/home/dj"},
      {"", entry},
      {std::nullopt, entry},
  };
  for (const auto& c : cases) {
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(home_dir(), c.want) << c.home.value_or("(unset)");
  }
}

}  // namespace
}  // namespace korvale::platform
