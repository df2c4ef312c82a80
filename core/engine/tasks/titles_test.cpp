/*
 * Tests how the current title is resolved, stored and logged by calling TitleTask::refresh
 * directly, so neither the task loop nor a metadata push runs. A test puts its sources into the
 * state, either by filling a State before the core is made or through the flows, then refreshes
 * and compares the title and source left in the state. A file needs two refreshes before its title
 * counts: the first look only notes it, the second reads it. Tests that load saved state back give
 * the core a temporary data directory, because the default one cannot be written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/engine/flows/titles.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/tasks/titles.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/eventually.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::TitleSource;

// Writes the file with a chosen modification time, so that the watcher sees each write as a
// change even within one clock tick.
void write_at(const std::filesystem::path& path, std::string_view bytes, long mtime_seconds) {
  testkit::write_file(path, bytes);
  const timespec times[2] = {{mtime_seconds, 0}, {mtime_seconds, 0}};
  // The second of the two times is the modification time. A failed ASSERT here leaves only this
  // helper, so the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Title and source are compared as a pair because refresh reports a change when either one moves.
struct Resolved {
  std::optional<std::string> title;
  TitleSource source;
  bool operator==(const Resolved&) const = default;
};

// Copies both values in one visit to the state, so they come from the same refresh.
Resolved title_of(testkit::TestCore& t) {
  return t.core->with_state([](const State& s) {
    return Resolved{s.title.current, s.title.source};
  });
}

class TitleRefresh : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // Built from dir, so it has to stay declared after it.
  std::filesystem::path file = dir / "nowplaying.txt";
};

TEST_F(TitleRefresh, TheSourcesTakeTheirTurnsInOrder) {
  write_at(file, "File Artist - File Song\n", 1000);
  struct Case {
    std::string_view name;
    std::optional<std::string> manual;
    bool file;
    std::optional<std::string> programme;
    std::optional<bool> fallback;  // none: no configuration cached
    Resolved expected;
  };
  const Case cases[] = {
      {"the manual title first",
       "  Live from the studio \n",
       true,
       "Morning Show",
       true,
       {"Live from the studio", TitleSource::Manual}},
      {"a blank manual title gives way to the file",
       "\n  \n",
       true,
       "Morning Show",
       true,
       {"File Artist - File Song", TitleSource::NowPlayingFile}},
      {"then the programme",
       std::nullopt,
       false,
       " Morning Show ",
       true,
       {"Morning Show", TitleSource::Programme}},
      {"the programme with no configuration cached",
       std::nullopt,
       false,
       "Morning Show",
       std::nullopt,
       {"Morning Show", TitleSource::Programme}},
      {"never the programme when the service says so",
       std::nullopt,
       false,
       "Morning Show",
       false,
       {std::nullopt, TitleSource::None}},
      {"a programme of blanks",
       std::nullopt,
       false,
       " \n ",
       true,
       {std::nullopt, TitleSource::None}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State s;
    s.persisted.manual_title = c.manual;
    // Set directly, not through the flow, which would also try to save the choice to disk.
    if (c.file) s.title.watcher = new_watcher(file);
    s.programme = c.programme;
    // With no configuration in the state, refresh lets the programme through, just as if the
    // setting were true.
    if (c.fallback) {
      backend::DeviceConfig config;
      config.metadata.programme_fallback = *c.fallback;
      s.persisted.config = config;
    }
    auto t = testkit::make_test_core(std::move(s));
    // A new state already holds no title and source None, so a case that expects just that must
    // see refresh return false.
    const bool changes = c.expected != Resolved{std::nullopt, TitleSource::None};
    if (c.file) {
      // A file is read once it has stood still for one look.
      TitleTask::refresh(*t.core);
      // The results of these two calls are not checked because they differ by case. With the blank
      // manual title the first look yields "Morning Show" and the second the file's title, two
      // changes; with a manual title only the first call changes anything.
      TitleTask::refresh(*t.core);
    } else {
      EXPECT_EQ(TitleTask::refresh(*t.core), changes);
    }
    EXPECT_EQ(title_of(t), c.expected);
    EXPECT_FALSE(TitleTask::refresh(*t.core));
  }
}

TEST_F(TitleRefresh, LogsEachChangeWithItsSource) {
  testkit::LogCapture logs;
  State s;
  s.programme = "Night Shift";
  auto t = testkit::make_test_core(std::move(s), {.data_dir = dir.path()});
  ASSERT_TRUE(TitleTask::refresh(*t.core));
  flows::set_manual_title(*t.core, "Request hour");
  ASSERT_TRUE(TitleTask::refresh(*t.core));
  // The programme goes as well as the manual title before the next refresh; otherwise the title
  // would fall back to "Night Shift" instead of to none.
  t.core->with_state([](State& st) { st.programme.reset(); });
  flows::set_manual_title(*t.core, std::nullopt);
  ASSERT_TRUE(TitleTask::refresh(*t.core));

  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& e : logs.entries()) {
    if (e.message != "title") continue;
    EXPECT_EQ(e.level, log::Level::info);
    // Must be an ASSERT, since the lines below index both fields.
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].name, "title");
    EXPECT_EQ(e.fields[1].name, "source");
    lines.emplace_back(e.fields[0].value, e.fields[1].value);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Night Shift", "Programme"}, {"Request hour", "Manual"}, {"", "None"}};
  EXPECT_EQ(lines, expected);
}

TEST_F(TitleRefresh, APollOfAReplacedWatcherIsDropped) {
  write_at(file, "Old file song", 1000);
  State s;
  s.title.watcher = new_watcher(file);
  auto t = testkit::make_test_core(std::move(s), {.data_dir = dir.path()});
  TitleTask::refresh(*t.core);  // the file seen once; the next look reads it

  auto old_watcher = t.core->with_state([](const State& st) { return st.title.watcher; });
  // Declared outside the block that holds the lock. The destructor of a future from std::async
  // waits for its thread, so if the ASSERT below fails, the lock has to be released first or both
  // would wait forever.
  std::optional<std::future<bool>> refresh;
  {
    // The refresh takes the watcher, then waits for its lock while the file is replaced.
    auto held = util::lock(old_watcher->mutex);
    refresh = std::async(std::launch::async, [&] { return TitleTask::refresh(*t.core); });
    // One reference is the state's, one is old_watcher, and the third shows that refresh has taken
    // its copy. Replacing the file any earlier could hand refresh the new watcher.
    ASSERT_TRUE(testkit::eventually([&] { return old_watcher.use_count() >= 3; }));
    flows::set_nowplaying_file(*t.core, dir / "other.txt");
  }
  // This poll is the second look and can read "Old file song", but the state now holds another
  // watcher, so the result is discarded.
  EXPECT_FALSE(refresh->get());
  EXPECT_EQ(title_of(t), (Resolved{std::nullopt, TitleSource::None}));
  EXPECT_EQ(old_watcher.use_count(), 1) << "the state still holds the old watcher";
}

TEST_F(TitleRefresh, ANewFileIsReadOnceItStoodStillForOneLook) {
  write_at(file, "First file song", 1000);
  const auto second = dir / "second.txt";
  write_at(second, "Second file song", 1000);
  auto t = testkit::make_test_core({}, {.data_dir = dir.path()});

  flows::set_nowplaying_file(*t.core, file);
  EXPECT_FALSE(TitleTask::refresh(*t.core));
  EXPECT_TRUE(TitleTask::refresh(*t.core));
  EXPECT_EQ(title_of(t), (Resolved{"First file song", TitleSource::NowPlayingFile}));

  // The same path chosen again starts afresh; so does another one.
  for (const auto& path : {file, second}) {
    // Each choice needs its own two looks, even for a path that was already read.
    flows::set_nowplaying_file(*t.core, path);
    TitleTask::refresh(*t.core);
    TitleTask::refresh(*t.core);
  }
  EXPECT_EQ(title_of(t), (Resolved{"Second file song", TitleSource::NowPlayingFile}));
  EXPECT_EQ(state::PersistedState::load(dir.path()).nowplaying_file, second.string());

  flows::set_nowplaying_file(*t.core, std::nullopt);
  // One refresh is enough here: with no watcher there is no file title to wait for.
  EXPECT_TRUE(TitleTask::refresh(*t.core));
  EXPECT_EQ(title_of(t), (Resolved{std::nullopt, TitleSource::None}));
  t.core->with_state([](const State& s) { EXPECT_EQ(s.title.watcher, nullptr); });
  EXPECT_EQ(state::PersistedState::load(dir.path()).nowplaying_file, std::nullopt);
}

TEST_F(TitleRefresh, AFileThatIsNoRegularFileNeitherBlocksNorGivesATitle) {
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto device = dir / "zero";
  std::filesystem::create_symlink("/dev/zero", device);
  for (const auto& path : {fifo, device}) {
    SCOPED_TRACE(path.filename().string());
    State s;
    // Gives refresh something to fall back to, so the final check shows that it finished and took
    // nothing from the file.
    s.programme = "Fallback show";
    auto t = testkit::make_test_core(std::move(s), {.data_dir = dir.path()});
    flows::set_nowplaying_file(*t.core, path);
    // A read of the FIFO would wait for a writer forever, one of the device would never end.
    for (int i = 0; i < 3; ++i) TitleTask::refresh(*t.core);
    EXPECT_EQ(title_of(t), (Resolved{"Fallback show", TitleSource::Programme}));
  }
}

TEST(ManualTitle, IsCleanedSavedAndShown) {
  testkit::TempDir dir;
  auto t = testkit::make_test_core({}, {.data_dir = dir.path()});
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  };
  // The first line with text is kept, runs of blanks shrink to one space, and 300 characters are
  // cut to 256. Text of blanks alone is stored as no title.
  const Case cases[] = {
      {"\n  Artist \t- Song  \nsecond line", "Artist - Song"},
      {std::string(300, 'x'), std::string(256, 'x')},
      {"\n \n\t\n", std::nullopt},
      {"Back again", "Back again"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.value_or("(none)"));
    // Clears the flag left by earlier steps, so that the check below sees only this call.
    t.signals->take_dirty();
    flows::set_manual_title(*t.core, c.given);
    EXPECT_TRUE(t.signals->take_dirty());
    t.core->with_state([&](const State& s) { EXPECT_EQ(s.persisted.manual_title, c.stored); });
    EXPECT_EQ(state::PersistedState::load(dir.path()).manual_title, c.stored);
  }
}

TEST(ManualTitle, TheSameTitleAgainIsSavedButChangesNothing) {
  testkit::TempDir dir;
  auto t = testkit::make_test_core({}, {.data_dir = dir.path()});
  flows::set_manual_title(*t.core, "Same");
  ASSERT_TRUE(TitleTask::refresh(*t.core));
  // With the file gone, its return proves that the second call saved again.
  std::filesystem::remove(dir / "state.json");
  t.signals->take_dirty();

  flows::set_manual_title(*t.core, " Same ");
  EXPECT_TRUE(std::filesystem::exists(dir / "state.json"));
  EXPECT_TRUE(t.signals->take_dirty());
  // " Same " is cleaned to the title already current, so refresh finds nothing to change.
  EXPECT_FALSE(TitleTask::refresh(*t.core));
}

TEST(ManualTitle, AFailedSaveLeavesTheTitleInForce) {
  // The default data directory of a test engine cannot be written.
  auto t = testkit::make_test_core();
  flows::set_manual_title(*t.core, "Unsaved but shown");
  EXPECT_TRUE(TitleTask::refresh(*t.core));
  EXPECT_EQ(title_of(t), (Resolved{"Unsaved but shown", TitleSource::Manual}));
  t.core->with_state([](const State& s) {
    // Guards the dereference below; inside the lambda it leaves only the lambda.
    ASSERT_TRUE(s.last_error);
    EXPECT_EQ(s.last_error->code(), api::CoreError::Code::Storage);
  });
}

}  // namespace
}  // namespace korvale::engine
