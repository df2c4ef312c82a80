/*
 * Checks the bracketed line form against fixed times, then the program's log on disk in a
 * temporary directory. The disk test replaces the process-wide logger, writes, flushes and only
 * then reads the file back. Afterwards it logs enough to rotate many times and counts the files
 * left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/log/log.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::log {
namespace {

TEST(LogLine, BracketedUtcForm) {
  using namespace std::chrono;
  // The 999 ms are cut off, not rounded: the line says 09:05:07, not 09:05:08.
  const auto at =
      sys_days(year(2025) / 1 / 31) + hours(9) + minutes(5) + seconds(7) + milliseconds(999);
  EXPECT_EQ(format_line(Level::warn, "app::shell", "no tray icon", at),
            "[2025-01-31][09:05:07][WARN][app::shell] no tray icon");
  EXPECT_EQ(format_line(Level::error, "t", "m", sys_days(year(1999) / 12 / 1)),
            "[1999-12-01][00:00:00][ERROR][t] m");
}

std::string read_all(const std::filesystem::path& p) {
  // A file that cannot be opened gives an empty string, not an exception.
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One test: the logger is process-wide.
TEST(LogFiles, WritesInfoAndAboveAndKeepsTenRotatedFiles) {
  testkit::TempDir dir;
  FileLogSettings settings;
  settings.dir = dir.path().string();
  settings.name = "broadcaster";
  settings.max_bytes = 400;
  ASSERT_TRUE(log_to_files(settings));
  debug("app", "not written");
  info("app::shell", "first {}", std::string("line\nforged"));
  flush();
  const std::string first = read_all(dir / "broadcaster.log");
  EXPECT_TRUE(std::regex_search(
      first,
      std::regex(
          R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[INFO\]\[app::shell\] first line\\nforged\n$)")))
      << first;

  // With its newline such a line takes 69 to 71 bytes, so at most five fit in 400 and the 200
  // lines need at least 40 files, far more than may stay.
  for (int i = 0; i < 200; ++i) warn("app", "line number {} of the rotation test", i);
  flush();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_LE(entry.file_size(), 400u) << entry.path();
  }
  EXPECT_EQ(files, 11u);  // the current file and the ten most recent rotated ones
  EXPECT_NE(read_all(dir / "broadcaster.log").find("line number 199 "), std::string::npos);
  EXPECT_EQ(read_all(dir / "broadcaster.log").find("not written"), std::string::npos);
}

}  // namespace
}  // namespace korvale::log
