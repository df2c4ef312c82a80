#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include "testing/log_capture.hpp"

namespace korvale::log {
namespace {

TEST(Log, InterpolatedValuesCannotForgeLines) {
  testkit::LogCapture cap;
  info("test", "title is {} ({} bytes)", std::string("A\r\nERROR fake line"), 42);
  with(Level::warn, "test", "field line", {{"server", "x\ny"}});
  auto e = cap.entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].message, "title is A\\r\\nERROR fake line (42 bytes)");
  EXPECT_EQ(e[0].target, "test");
  EXPECT_EQ(e[1].level, Level::warn);
  EXPECT_EQ(e[1].fields.at(0).value, "x\\ny");
}

TEST(Log, TargetLevelDropsQuieterLines) {
  testkit::LogCapture cap;
  set_target_level("quiet", Level::warn);
  info("quiet", "dropped");
  warn("quiet", "kept");
  EXPECT_FALSE(cap.contains("dropped"));
  EXPECT_TRUE(cap.contains(Level::warn, "kept"));
}

TEST(Log, EscapeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain é", "plain é"}, {"a\tb", "a\\tb"}, {std::string("\x01\x7f", 2), "\\u{1}\\u{7f}"}};
  for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvale::log
