/*
 * Drives SecretStore through open, set, lookup and remove with options fixed by the test, and
 * checks the results from outside: the exact bytes of the JSON file and the number of calls that
 * reached the fake keyring. Each round or table row gets its own directory, keyring and store, so
 * nothing carries over. The keyring's mode has to be set before the call it should affect, and
 * where a call may hang, it is released and awaited before the row ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/secrets/secret_store.hpp"
#include "testing/env_guard.hpp"
#include "testing/files.hpp"
#include "testing/keyring/fake_keyring.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::secrets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::FakeKeyring;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
using Mode = FakeKeyring::Mode;
using Op = FakeKeyring::Op;
using Place = StoreOptions::Place;
using Kind = Lookup::Kind;

constexpr auto kLimit = 200ms;  // a silent credential store costs the whole limit

StoreOptions chosen(Place place) {
  return {.place = place, .tombstones = true, .keychain_timeout = kLimit};
}

// A place the caller chose stands whatever the environment says, and is never probed.
TEST(StoreOptions, TheCallersPlaceIsNeitherProbedNorLeft) {
  // The null pointer stands for an unset variable; without the cast the list would mix two types
  // and not compile.
  for (const auto* mode : {"file", "keychain", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(mode ? mode : "unset");
    testkit::EnvGuard env(std::string(SecretStore::kModeVar),
                          mode ? std::optional<std::string>(mode) : std::nullopt);
    TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    auto file = SecretStore::open(dir.path(), keyring, chosen(Place::file));
    EXPECT_TRUE(file.file_only());
    auto keychain = SecretStore::open(dir.path(), keyring, chosen(Place::keychain));
    EXPECT_FALSE(keychain.file_only());
    // Counted before the first set, so a call seen here could only come from opening the stores.
    EXPECT_EQ(keyring->calls(), 0u) << "no probe";

    keyring->set_mode(Op::Set, Mode::Fail);
    ASSERT_TRUE(keychain.set("k", "v1"));
    EXPECT_EQ(read_file(dir / "secrets.json"), "{\n  \"k\": \"v1\"\n}");
    EXPECT_FALSE(keychain.file_only()) << "one value went to the file, not the store";
    EXPECT_EQ(keychain.warning(), std::nullopt);
    keyring->set_mode(Mode::Answer);
    ASSERT_TRUE(keychain.set("k", "v2"));
    EXPECT_EQ(keyring->calls(Op::Set), 2u) << "the credential store is asked again";
    // The file's copy has to go once the credential store took v2: lookup prefers the file and
    // would still answer v1. Unlike a removal that empties the file, set leaves an empty object
    // behind.
    EXPECT_EQ(read_file(dir / "secrets.json"), "{}");
  }
}

// lookup tells certainly none from no answer; the file, a tombstone and file mode decide
// without the credential store.
TEST(StoreOptions, LookupTable) {
  struct Case {
    const char* name;
    Place place;
    std::optional<std::string> file;
    bool stored;  // the credential store holds the key
    Mode mode;
    bool locked;
    Lookup expected;
    std::size_t asked;
  };
  const Lookup none{Kind::no_answer, {}};
  // A lock alone does not decide the answer: with an entry behind it the result is no_answer,
  // without one it is certainly missing. Rows that expect 0 calls are settled earlier, so "the
  // file wins" never waits on its hanging keyring.
  const Case cases[] = {
      {"in the store",
       Place::keychain,
       std::nullopt,
       true,
       Mode::Answer,
       false,
       {Kind::found, "kr"},
       1},
      {"nowhere", Place::keychain, R"({"other": "x"})", false, Mode::Answer, false, {}, 1},
      {"locked", Place::keychain, std::nullopt, true, Mode::Answer, true, none, 1},
      {"locked, no entry", Place::keychain, std::nullopt, false, Mode::Answer, true, {}, 1},
      {"silent", Place::keychain, std::nullopt, true, Mode::Hang, false, none, 1},
      {"failing", Place::keychain, std::nullopt, true, Mode::Fail, false, none, 1},
      {"the file wins",
       Place::keychain,
       R"({"k": "f"})",
       true,
       Mode::Hang,
       false,
       {Kind::found, "f"},
       0},
      {"a tombstone", Place::keychain, R"({"deleted/k": ""})", true, Mode::Answer, false, {}, 0},
      {"file mode", Place::file, std::nullopt, true, Mode::Answer, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    auto store = SecretStore::open(dir.path(), keyring, chosen(c.place));
    // Written after the open, so the row passes only if lookup sees the file as it is now.
    if (c.file) write_file(dir / "secrets.json", *c.file);
    if (c.stored) keyring->put(store.account("k"), "kr");
    keyring->set_locked(c.locked);
    keyring->set_mode(c.mode);
    EXPECT_EQ(store.lookup("k"), c.expected);
    EXPECT_EQ(keyring->calls(Op::Get), c.asked);
    // The silent row's call outlives the 200 ms limit; it must end here or it would run on into
    // the next row.
    keyring->release();
    ASSERT_TRUE(keyring->wait_idle(20s));
  }
}

// A removal the credential store does not confirm leaves a tombstone; a confirmed one takes
// the tombstone back, and a file with nothing left goes.
TEST(StoreOptions, TombstonesTable) {
  struct Case {
    const char* name;
    Place place;
    Mode remove;
    std::optional<std::string> after;
  };
  // Refused and silent end alike, with k's copy gone and an empty "deleted/k" in its place, sorted
  // before "other". In file mode the failing keyring does not matter and no tombstone is written.
  const Case cases[] = {
      {"confirmed", Place::keychain, Mode::Answer, std::nullopt},
      {"refused", Place::keychain, Mode::Fail, "{\n  \"deleted/k\": \"\",\n  \"other\": \"x\"\n}"},
      {"silent", Place::keychain, Mode::Hang, "{\n  \"deleted/k\": \"\",\n  \"other\": \"x\"\n}"},
      {"file mode", Place::file, Mode::Fail, "{\n  \"other\": \"x\"\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    auto store = SecretStore::open(dir.path(), keyring, chosen(c.place));
    write_file(dir / "secrets.json", R"({"k": "copy", "other": "x"})");
    keyring->set_mode(Op::Remove, c.remove);
    store.remove("k");
    // Only this row takes a second removal: the first leaves "other" in the file, the second
    // leaves nothing, so the file itself goes and the row expects nullopt.
    if (c.place == Place::keychain && c.remove == Mode::Answer) {
      EXPECT_EQ(read_file(dir / "secrets.json"), "{\n  \"other\": \"x\"\n}");
      store.remove("other");
    }
    const auto path = dir / "secrets.json";
    EXPECT_EQ(fs::exists(path) ? std::optional(read_file(path)) : std::nullopt, c.after);
    EXPECT_EQ(store.lookup("k").kind, Kind::missing);
    keyring->release();
    ASSERT_TRUE(keyring->wait_idle(20s));
  }
}

// Without kept copies a broken file goes to the one corrupt name, replacing an earlier copy,
// and stays where it is when that name cannot be replaced. The options' texts speak for it.
TEST(StoreOptions, WithoutKeptCopiesTheBrokenFileTakesOneName) {
  TempDir dir;
  auto options = chosen(Place::file);
  // The text leaves out {problem}, which is allowed: the formatter ignores named arguments that
  // are not used.
  options.file = {.name = "own.json",
                  .corrupt_name = "own.json.bad",
                  .keep_copies = false,
                  .log_target = "own",
                  .moved_aside = "own file {path} set aside as {to}"};
  options.write_failed = "writing {path}: {error}";
  options.unreadable = {};
  auto store = SecretStore::open(dir.path(), nullptr, options);
  testkit::LogCapture logs;
  // Two different texts show the replacement: after the second round the corrupt name holds
  // "{second" and there is no ".1" copy.
  for (const char* broken : {"{first", "{second"}) {
    write_file(dir / "own.json", broken);
    ASSERT_TRUE(store.set("k", "v"));
    EXPECT_EQ(read_file(dir / "own.json.bad"), broken);
  }
  EXPECT_FALSE(fs::exists(dir / "own.json.bad.1"));
  EXPECT_EQ(logs.count("own file " + (dir / "own.json").string() + " set aside as " +
                       (dir / "own.json.bad").string()),
            2u)
      << logs.all_text();
  EXPECT_FALSE(logs.contains("cannot be read")) << "an empty text says nothing";

  fs::remove(dir / "own.json.bad");
  // A file cannot be renamed onto a directory, so moving the broken file aside must fail.
  fs::create_directories(dir / "own.json.bad" / "kept");
  write_file(dir / "own.json", "{third");
  const auto set = store.set("k", "v");
  ASSERT_FALSE(set);
  // Compares the beginning only, since the rest is the system's own error text.
  EXPECT_EQ(set.error().rfind("writing " + (dir / "own.json").string() +
                                  ": cannot move the unreadable file aside: ",
                              0),
            0u)
      << set.error();
  // The failed move ends the write before anything replaces the file, so its bytes are still
  // there.
  EXPECT_EQ(read_file(dir / "own.json"), "{third");
}

}  // namespace
}  // namespace korvale::secrets
