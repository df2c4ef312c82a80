#include "core/title/now_playing_watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::title {
namespace {

using namespace std::string_literals;
constexpr std::string_view kUnavailable = "now-playing file unavailable: ";

// Writes the file and gives it a chosen modification time, so that two writes within one clock
// tick still differ (or deliberately do not).
void write_at(const std::filesystem::path& path, std::string_view bytes, long mtime_seconds) {
  testkit::write_file(path, bytes);
  const timespec times[2] = {{mtime_seconds, 0}, {mtime_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class WatcherTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::filesystem::path file = dir / "nowplaying.txt";
  NowPlayingWatcher watcher{file};
};

TEST_F(WatcherTest, ReadsAFileOnceItHasStoodStillForOnePoll) {
  write_at(file, "Artist - First\r\n", 1000);
  EXPECT_FALSE(watcher.poll());  // seen, not yet settled
  EXPECT_EQ(watcher.title(), std::nullopt);
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), "Artist - First");
  EXPECT_FALSE(watcher.poll());

  // A file that keeps changing is read once it settles.
  write_at(file, "Artist - Sec", 1001);
  EXPECT_FALSE(watcher.poll());
  write_at(file, "Artist - Second", 1002);
  EXPECT_FALSE(watcher.poll());
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), "Artist - Second");

  // Rewritten with the same title: read again, but nothing changed.
  write_at(file, "\nArtist - Second\n", 1003);
  EXPECT_FALSE(watcher.poll());
  EXPECT_FALSE(watcher.poll());
  EXPECT_EQ(watcher.title(), "Artist - Second");
}

TEST_F(WatcherTest, ASameSizedRewriteIsSeenThroughItsTime) {
  write_at(file, "Song A", 1000);
  watcher.poll();
  ASSERT_TRUE(watcher.poll());
  write_at(file, "Song B", 1000);  // same stamp: indistinguishable, not read
  EXPECT_FALSE(watcher.poll());
  write_at(file, "Song C", 1001);
  EXPECT_FALSE(watcher.poll());
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), "Song C");
}

TEST_F(WatcherTest, AFileThatGoesAwayIsWarnedAboutOnce) {
  testkit::LogCapture logs;
  write_at(file, "Song", 1000);
  watcher.poll();
  ASSERT_TRUE(watcher.poll());

  std::filesystem::remove(file);
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), std::nullopt);
  EXPECT_FALSE(watcher.poll());
  EXPECT_FALSE(watcher.poll());
  ASSERT_EQ(logs.count(kUnavailable), 1u);
  const auto entry = logs.entries().back();
  EXPECT_EQ(entry.level, log::Level::warn);
  EXPECT_TRUE(entry.message.ends_with("No such file or directory")) << entry.message;
  ASSERT_EQ(entry.fields.size(), 1u);
  EXPECT_EQ(entry.fields[0].name, "path");
  EXPECT_EQ(entry.fields[0].value, file.string());

  // Back with the same content and time: read afresh on the second poll that sees it.
  write_at(file, "Song", 1000);
  EXPECT_FALSE(watcher.poll());
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), "Song");

  // Once seen again, a new disappearance is reported again.
  std::filesystem::remove(file);
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(logs.count(kUnavailable), 2u);
}

TEST_F(WatcherTest, AMissingFileAtStartGivesNoTitleAndNoChange) {
  testkit::LogCapture logs;
  EXPECT_FALSE(watcher.poll());
  EXPECT_EQ(logs.count(kUnavailable), 1u);
}

TEST_F(WatcherTest, OtherEncodingsGiveTheSameTitle) {
  const std::string expected = "Caf\xC3\xA9 \xE2\x80\x93 D\xC3\xA9j\xC3\xA0 vu";
  const std::string files[] = {
      expected + "\r\n",
      "\xEF\xBB\xBF" + expected,
      "\xFF\xFE"
      "C\0a\0f\0\xE9\0 \0\x13\x20 \0D\0\xE9\0j\0\xE0\0 \0v\0u\0\r\0\n\0"s,
      "\xFE\xFF"
      "\0C\0a\0f\0\xE9\0 \x20\x13\0 \0D\0\xE9\0j\0\xE0\0 \0v\0u"s,
      "Caf\xE9 \x96 D\xE9j\xE0 vu\r\n",  // windows-1252
  };
  long mtime = 1000;
  for (const auto& bytes : files) {
    write_at(file, bytes, ++mtime);
    watcher.poll();
    watcher.poll();
    EXPECT_EQ(watcher.title(), expected);
  }
}

TEST_F(WatcherTest, AFifoNeitherHangsNorGivesATitle) {
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(watcher.poll());
  EXPECT_FALSE(watcher.poll());  // would block forever if opened for a plain read
  EXPECT_EQ(watcher.title(), std::nullopt);
}

TEST_F(WatcherTest, AFileIsReadOnlyUpToItsFirst64KiB) {
  const std::string blank_start(NowPlayingWatcher::kMaxReadBytes, '\n');
  write_at(file, blank_start + "too far\n", 1000);
  watcher.poll();
  EXPECT_FALSE(watcher.poll());
  EXPECT_EQ(watcher.title(), std::nullopt);

  write_at(file, "Near the start\n" + std::string(4 * 1024 * 1024, 'x'), 1001);
  watcher.poll();
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), "Near the start");
}

TEST_F(WatcherTest, AnUnreadableFileClearsTheTitleWithoutAWarning) {
  testkit::LogCapture logs;
  write_at(file, "Song", 1000);
  watcher.poll();
  ASSERT_TRUE(watcher.poll());
  // A directory in its place can be examined but not read as a file.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  const timespec times[2] = {{1001, 0}, {1001, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_FALSE(watcher.poll());
  EXPECT_TRUE(watcher.poll());
  EXPECT_EQ(watcher.title(), std::nullopt);
  EXPECT_FALSE(watcher.poll());
  EXPECT_EQ(logs.count(kUnavailable), 0u);
}

}  // namespace
}  // namespace korvale::title
