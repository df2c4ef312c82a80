/*
 * Pins down the start-up helpers with fixed inputs: folder choice, folder comparison, exact switch
 * matching and the wording of the start line. No engine or window is started, and the paths need
 * not exist, since they are handled as text.
 */
#include "app/shell/startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::app {
namespace {

TEST(Startup, LogDirectory) {
  struct Case {
    std::string state, home, dir;
  };
  // One row for each way the state folder is chosen: absolute is used as it is, while relative and
  // empty both fall back to the home folder.
  const Case cases[] = {
      {"/xdg/state", "/home/u", "/xdg/state/com.korvale.broadcaster/logs"},
      {"relative/state", "/home/u", "/home/u/.local/state/com.korvale.broadcaster/logs"},
      {"", "/home/u", "/home/u/.local/state/com.korvale.broadcaster/logs"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_dir_from(c.state, c.home), c.dir) << c.state;
}

TEST(Startup, DirectoriesCompareByComponents) {
  EXPECT_TRUE(same_directory("/home/u/.config/com.korvale.broadcaster",
                             "/home/u/.config/com.korvale.broadcaster/"));
  // The doubled separator and the "." vanish in normalising, leaving the same components on both
  // sides.
  EXPECT_TRUE(same_directory("/home/u//.config/./x", "/home/u/.config/x"));
  EXPECT_FALSE(same_directory("/home/u/.config/x", "/home/u/.local/share/x"));
  // One path is the beginning of the other, so equal leading parts must not be enough.
  EXPECT_FALSE(same_directory("/home/u/x", "/home/u/x/y"));
}

TEST(Startup, MinimizedOnlyExactly) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(started_minimized(Args{"korvale", "--minimized"}));
  EXPECT_TRUE(started_minimized(Args{"--minimized"}));  // the program path counts too
  EXPECT_TRUE(started_minimized(Args{"korvale", "-v", "--minimized", "x"}));
  EXPECT_FALSE(started_minimized(Args{"korvale", "--Minimized"}));
  // The switch takes no value: the whole argument is compared, so a suffix or the leading space
  // below makes it a different one.
  EXPECT_FALSE(started_minimized(Args{"korvale", "--minimized=1"}));
  EXPECT_FALSE(started_minimized(Args{"korvale", " --minimized"}));
}

TEST(Startup, HelpOnlyExactlyAndAfterTheProgramPath) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(help_requested(Args{"korvale", "--help"}));
  EXPECT_TRUE(help_requested(Args{"korvale", "--minimized", "--help"}));
  // Unlike "--minimized", the first argument is skipped here, so a program path that reads
  // "--help" does not count.
  EXPECT_FALSE(help_requested(Args{"--help"}));
  // An empty list must give false without reading past its end.
  EXPECT_FALSE(help_requested(Args{}));
  EXPECT_FALSE(help_requested(Args{"korvale", "--help=1"}));
  EXPECT_FALSE(help_requested(Args{"korvale", "-h"}));
  EXPECT_TRUE(usage_text("korvale-broadcaster-app").starts_with("Usage: korvale-broadcaster-app "));
}

TEST(Startup, LineNamesEverySetting) {
  engine::CoreOptions o;
  o.backend_url = "https://api.korvale.example";
  o.data_dir = "/d";
  o.app_version = "0.4.0";
  o.os = "linux 6.1.0";
  o.device_name = "studio";
  // Compared in full, so a change in order, quoting or spacing shows up. extra_ca is still unset
  // and prints as "none".
  EXPECT_EQ(startup_line(o, "/l", false),
            "Korvale Dudezodazoz 0.4.0 (unknown) starting: backend=https://api.korvale.example "
            "os=\"linux 6.1.0\" device=\"studio\" data_dir=/d log_dir=/l dev_inputs=false "
            "extra_ca=none crash_reports=false");
  // Now the other side of each switchable value: both flags true and a certificate path in place
  // of "none".
  o.dev_inputs = true;
  o.extra_ca = "/ca.pem";
  EXPECT_TRUE(
      startup_line(o, "/l", true).ends_with("dev_inputs=true extra_ca=/ca.pem crash_reports=true"));
}

}  // namespace
}  // namespace korvale::app
