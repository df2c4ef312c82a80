/*
 * Checks how the link's state file is loaded and saved, each case in its own temporary directory,
 * and the bounds of the jitter helper. Malformed text or a bad value for a known key must load as
 * a default LinkFile and stay on disk untouched. Saves are compared character by character, along
 * with the permission bits and what a failed save leaves behind.
 */
#include "cloud/link_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cloud/jitter.hpp"
#include "testing/files.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The mask drops the file type bits, so the result compares directly with 0600 or 0700; setuid,
// setgid and sticky bits stay in and would fail such a comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The email stays unset, so a saved copy shows a null between filled keys.
LinkFile linked_file() {
  LinkFile f;
  f.state = Persisted::linked;
  f.device_id = "dev-1";
  f.linked_at = "2026-01-02T12:34:56Z";
  f.executed = {"c1", "c2"};
  return f;
}

TEST(StateFile, ReadsStrictlyAndFallsBackToTheDefaultSilently) {
  LinkFile only_linked;
  only_linked.state = Persisted::linked;
  LinkFile full = linked_file();
  full.email = "a@b.example";
  struct Case {
    const char* name;
    std::string text;
    LinkFile expected;
  };
  // An unknown key is skipped, but one bad known key voids the whole file: the "paused" row loses
  // its valid device_id too.
  const Case cases[] = {
      {"only the state", R"({"state":"linked"})", only_linked},
      {"every key",
       R"({"state":"linked","device_id":"dev-1","email":"a@b.example",)"
       R"("linked_at":"2026-01-02T12:34:56Z","executed":["c1","c2"]})",
       full},
      {"an extra key", R"({"note":{"x":1},"state":"linked"})", only_linked},
      {"revoked", R"({"state":"revoked"})", LinkFile{Persisted::revoked, {}, {}, {}, {}}},
      {"another state", R"({"state":"paused","device_id":"dev-1"})", {}},
      {"a key twice", R"({"state":"linked","state":"linked"})", {}},
      {"a wrong type", R"({"state":"linked","executed":"c1"})", {}},
      {"a null state", R"({"state":null})", {}},
      {"text after it", R"({"state":"linked"} x)", {}},
      {"no JSON", "linked", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    testkit::write_file(dir / "cloud.json", c.text);
    EXPECT_EQ(StateFile(dir.path()).load(), c.expected) << c.name;
    EXPECT_EQ(testkit::read_file(dir / "cloud.json"), c.text) << c.name << ": left as it was";
    EXPECT_FALSE(fs::exists(dir / "cloud.json.corrupt")) << c.name;
  }
  testkit::TempDir empty;
  EXPECT_EQ(StateFile(empty.path()).load(), LinkFile{}) << "no file";
}

TEST(StateFile, SavesEveryKeyPrettyAndPrivate) {
  testkit::TempDir dir;
  testkit::write_file(dir / "cloud.json", R"({"state":"linked","note":"gone after a save"})");
  const StateFile file(dir.path());
  // LinkFile has no place for the extra "note" key, so a load followed by a save drops it.
  ASSERT_TRUE(file.save(file.load()));
  EXPECT_EQ(testkit::read_file(dir / "cloud.json"),
            "{\n  \"state\": \"linked\",\n  \"device_id\": null,\n  \"email\": null,\n"
            "  \"linked_at\": null,\n  \"executed\": []\n}");
  // The file was there before the save, so 0600 must hold for a replaced file too.
  EXPECT_EQ(mode_of(dir / "cloud.json"), 0600);

  ASSERT_TRUE(file.save(linked_file()));
  EXPECT_EQ(testkit::read_file(dir / "cloud.json"),
            "{\n  \"state\": \"linked\",\n  \"device_id\": \"dev-1\",\n  \"email\": null,\n"
            "  \"linked_at\": \"2026-01-02T12:34:56Z\",\n  \"executed\": [\n    \"c1\",\n"
            "    \"c2\"\n  ]\n}");
  EXPECT_EQ(file.load(), linked_file());
}

TEST(StateFile, SavingMakesAMissingDataDirectoryPrivate) {
  testkit::TempDir dir;
  const StateFile file(dir / "a" / "data");
  ASSERT_TRUE(file.save(linked_file()));
  EXPECT_EQ(file.load(), linked_file());
  EXPECT_EQ(mode_of(dir / "a" / "data"), 0700);
}

// A directory in the file's place makes the rename fail: nothing replaced, nothing left over.
TEST(StateFile, AFailedSaveLeavesNoTemporaryAndTheTargetAsItWas) {
  testkit::TempDir dir;
  fs::create_directories(dir / "cloud.json" / "inside");
  const StateFile file(dir.path());
  const auto saved = file.save(linked_file());
  ASSERT_FALSE(saved);
  // rfind from position 0 matches only at the start, which makes this a prefix test; the reason
  // after the colon is left open.
  EXPECT_EQ(saved.error().rfind("writing " + (dir / "cloud.json").string() + ": ", 0), 0u)
      << saved.error();
  EXPECT_TRUE(fs::is_directory(dir / "cloud.json" / "inside"));
  // The one entry expected is the "cloud.json" directory itself.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary left";
}

// A draw r from 0 to 1 scales the value by 1 - f + 2fr: 1500ms with f = 0.1 and r = 0.75 gives
// 1.05, so 1575ms. With f = 2.0 and r = 0.0 the factor is -1, which must be cut to 0s.
TEST(Jitter, StaysWithinItsFractionAndNeverBelowZero) {
  EXPECT_EQ(jitter(10s, 0.0), 10s);
  EXPECT_EQ(jitter(10s, 0.2, [] { return 0.0; }), 8s);
  EXPECT_EQ(jitter(10s, 0.2, [] { return 0.5; }), 10s);
  EXPECT_EQ(jitter(10s, 2.0, [] { return 0.0; }), 0s);
  EXPECT_EQ(jitter(1500ms, 0.1, [] { return 0.75; }), 1575ms);
  for (int i = 0; i < 1000; ++i) {
    const auto d = jitter(10s, 0.2);
    ASSERT_GE(d, 8s);
    ASSERT_LE(d, 12s);
    ASSERT_GE(jitter(10s, 2.0), 0s);
  }
}

}  // namespace
}  // namespace korvale::cloud
