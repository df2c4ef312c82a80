/*
 * Checks the automation gate against a table of argument lists and variable values. It passes only
 * with the exact argument after the program's path and the exact value "1"; near misses such as "1
 * ", "--automation=1" and "--Automation" are refused.
 */
#include "app/window/automation.hpp"

#include <gtest/gtest.h>

namespace korvale::app {
namespace {

TEST(Automation, NeedsTheArgumentAndTheVariableTogether) {
  const struct {
    std::vector<std::string> argv;
    const char* variable;
    bool allowed;
  } cases[] = {
      {{"korvale", "--automation"}, "1", true},
      {{"korvale", "--minimized", "--automation"}, "1", true},
      {{"korvale", "--automation"}, nullptr, false},
      {{"korvale", "--automation"}, "", false},
      {{"korvale", "--automation"}, "0", false},
      {{"korvale", "--automation"}, "1 ", false},
      {{"korvale", "--automation"}, "true", false},
      {{"korvale"}, "1", false},
      {{"korvale", "--automation=1"}, "1", false},
      {{"korvale", "--Automation"}, "1", false},
      // The program's own path is no argument.
      {{"--automation"}, "1", false},
      {{}, "1", false},
  };
  for (const auto& c : cases) {
    // The failure text guards both values: back() needs a non-empty vector, and a null variable
    // can't be streamed as text.
    EXPECT_EQ(automation_requested(c.argv, c.variable), c.allowed)
        << (c.argv.empty() ? "" : c.argv.back()) << " " << (c.variable ? c.variable : "(unset)");
  }
}

}  // namespace
}  // namespace korvale::app
