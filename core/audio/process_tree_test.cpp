/*
 * Checks the path from proc files to the choice of a process to capture. Name and stat parsing are
 * tested on plain strings, the snapshot on a temporary directory laid out like proc and once on
 * the real one. The tree tests share one small hand-made snapshot, whose ids appear in the
 * expectations, so a change to it touches several of them. The limit on ancestors has its own long
 * chain.
 */
#include "core/audio/process_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/audio/process_snapshot.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::audio {
namespace {

TEST(ExeStem, Table) {
  // The edges are a name that is nothing but ".exe", which leaves an empty stem, and "exe", which
  // is too short to carry the suffix. An ".exe" in the middle of a name is kept.
  const struct {
    std::string path, stem;
  } cases[] = {
      {"/usr/bin/player", "player"},
      {"C:\\Program Files\\Player\\Player.EXE", "Player"},
      {"/opt/games/Game.Exe", "Game"},
      {"mixed\\dir/Tool.exe", "Tool"},
      {"/usr/bin/.exe", ""},
      {"/usr/bin/ab", "ab"},
      {"/usr/bin/exe", "exe"},
      {"/usr/bin/archive.exe.bak", "archive.exe.bak"},
      {"/usr/lib/firefox/firefox-bin", "firefox-bin"},
      {"a-very-long-executable-name-beyond-fifteen", "a-very-long-executable-name-beyond-fifteen"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(exe_stem(c.path), c.stem) << c.path;
}

TEST(StatParent, ReadsAfterTheLastParenthesis) {
  EXPECT_EQ(stat_parent("1234 (player) S 77 1234 1234 0 -1"), 77u);
  // The name itself contains ") ". Reading after the last parenthesis leaves " R 9 1 1", hence 9.
  EXPECT_EQ(stat_parent("1234 (odd) name) (x) R 9 1 1"), 9u);
  EXPECT_EQ(stat_parent("1234 (with space) S 1 1"), 1u);
  EXPECT_FALSE(stat_parent("1234 player S 77").has_value());
  // What follows the parenthesis is " S", too short to hold a parent id.
  EXPECT_FALSE(stat_parent("1234 (player) S").has_value());
  EXPECT_FALSE(stat_parent("1234 (player) S x7 1").has_value());
}

// A fake proc directory: stat files and exe links as the kernel shows them.
class FakeProc {
 public:
  void add(std::uint32_t pid, std::uint32_t parent, const std::string& comm,
           const std::string& exe) {
    const auto dir = dir_ / std::to_string(pid);
    std::filesystem::create_directories(dir);
    testkit::write_file(dir / "stat", std::to_string(pid) + " (" + comm + ") S " +
                                          std::to_string(parent) + " 1 1 0 -1\n");
    // The target need not exist: the link is read as text and not followed, which also lets a test
    // put " (deleted)" into it.
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir / "exe");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testkit::TempDir dir_;
};

TEST(ProcessSnapshot, StemsFromTheExecutableInIdOrder) {
  FakeProc proc;
  // The command name is cut short, so the expected full stem can come only from the link. This
  // entry is added first although its id is the highest, which puts the sorting to the test.
  proc.add(300, 1, "long-executabl", "/opt/app/long-executable-name");
  // Both endings must go, " (deleted)" first, since ".exe" is at the end only after that.
  proc.add(42, 1, "player", "/usr/bin/Player.exe (deleted)");
  proc.add(77, 42, "helper", "");  // executable hidden from us
  // Not a number, so it is skipped, as is the "uptime" file below.
  std::filesystem::create_directories(proc.path() / "self");
  std::filesystem::create_directories(proc.path() / "99");  // ended before we read: no stat
  // A read that fails after the open, as for a process that ends meanwhile (ESRCH).
  std::filesystem::create_directories(proc.path() / "98" / "stat");
  testkit::write_file(proc.path() / "uptime", "1.0 1.0\n");

  EXPECT_EQ(
      process_snapshot(proc.path()),
      (std::vector<Process>{{"Player", 42, 1}, {"", 77, 42}, {"long-executable-name", 300, 1}}));
  EXPECT_TRUE(process_snapshot(proc.path() / "missing").empty());
}

TEST(ProcessSnapshot, SeesThisProcess) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  bool found = false;
  for (const Process& p : process_snapshot()) {
    if (p.pid == self) {
      found = true;
      // This is the file name of the test binary, so renaming the build target means changing it
      // here.
      EXPECT_EQ(p.stem, "audio_process_tree_test");
      EXPECT_EQ(p.parent, static_cast<std::uint32_t>(::getppid()));
    }
  }
  // Without this the test would pass when the loop met no matching process at all.
  EXPECT_TRUE(found);
}

// Two trees of "player" (10 with child 11 of the same stem and grandchild 12 of another;
// 30 alone), an unrelated shell and a loop in the parent links.
ProcessTree sample_tree() {
  return ProcessTree({{"init", 1, 0},
                      {"PLAYER", 10, 1},
                      {"player", 11, 10},
                      {"renderer", 12, 11},
                      {"", 13, 12},
                      {"sh", 20, 1},
                      {"Player", 30, 20},
                      {"loop", 40, 40},
                      {"orphan", 50, 999}});
}

TEST(ProcessTree, RootsAreTheTopsOfEachTree) {
  const auto tree = sample_tree();
  // Process 11 is left out because its parent 10 has the same stem apart from case; 30 counts
  // because its parent is the shell.
  EXPECT_EQ(tree.roots("player"), (std::vector<std::uint32_t>{10, 30}));
  EXPECT_EQ(tree.roots("renderer"), (std::vector<std::uint32_t>{12}));
  // Names must match in full, not by their beginning.
  EXPECT_TRUE(tree.roots("play").empty());
  EXPECT_TRUE(tree.roots("").empty());  // a hidden executable matches nothing
}

TEST(ProcessTree, ContainsFollowsParentsThroughHiddenProcesses) {
  const auto tree = sample_tree();
  EXPECT_TRUE(tree.contains(10, 10));
  EXPECT_TRUE(tree.contains(10, 12));
  // Goes from 13 by way of 12 and 11 to 10; the empty stem of 13 does not matter, since the walk
  // uses ids alone.
  EXPECT_TRUE(tree.contains(10, 13));
  EXPECT_FALSE(tree.contains(30, 12));
  EXPECT_FALSE(tree.contains(10, 40));  // its own parent
  EXPECT_FALSE(tree.contains(1, 50));   // parent not in the snapshot
  EXPECT_FALSE(tree.contains(10, 77));  // not in the snapshot
}

TEST(ProcessTree, AncestorWalkStopsAfterSixtyThree) {
  std::vector<Process> chain{{"top", 1, 0}};
  // Each process is the child of the id just below it, so pid n has n - 1 ancestors.
  for (std::uint32_t pid = 2; pid <= 70; ++pid) chain.push_back({"x", pid, pid - 1});
  const ProcessTree tree(std::move(chain));
  // The first step compares 63 with the root and the 63rd compares 1, which matches. From 65 the
  // 63rd step reaches only 2, and the walk ends there.
  EXPECT_TRUE(tree.contains(1, 64));   // 63 ancestors up
  EXPECT_FALSE(tree.contains(1, 65));  // 64 ancestors up
}

TEST(ProcessTree, ChoosesTheRootWhoseTreePlays) {
  const auto tree = sample_tree();
  const std::vector<std::uint32_t> child_plays{20, 12};
  const std::vector<std::uint32_t> second_plays{30};
  const std::vector<std::uint32_t> nobody_plays{20, 50};
  // Session 20 is the shell, which lies in neither player tree; 12 lies under 10.
  EXPECT_EQ(tree.choose("Player", child_plays), 10u);
  // Shows that the first root is passed over when another tree holds the session.
  EXPECT_EQ(tree.choose("player", second_plays), 30u);
  // Neither session belongs to a player, so the first root is the fallback, as with the empty list
  // below.
  EXPECT_EQ(tree.choose("player", nobody_plays), 10u);
  EXPECT_EQ(tree.choose("player", {}), 10u);
  // With no root there is no fallback, even though sessions exist.
  EXPECT_FALSE(tree.choose("absent", child_plays).has_value());
}

}  // namespace
}  // namespace korvale::audio
