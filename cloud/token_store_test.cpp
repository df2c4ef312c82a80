/*
 * Exercises the token store against a fake keyring that can answer, fail, hang or be locked, and a
 * real "cloud-secrets.json" in a temporary directory. Tests prepare both places, make one call,
 * then compare the exact file text, the keyring's entry and the number of keyring calls. Together
 * they pin down which place wins, when the file is created, emptied or removed, and that the token
 * does not leak into logs or error texts.
 */
#include "cloud/token_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/secrets/secret_store.hpp"
#include "core/util/hash.hpp"
#include "testing/files.hpp"
#include "testing/keyring/fake_keyring.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::cloud {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::FakeKeyring;
using Mode = FakeKeyring::Mode;
using Op = FakeKeyring::Op;

// A silent store costs the whole limit; the tests shorten it.
constexpr auto kLimit = 200ms;
// A distinctive text, so that the searches for leaks in log lines, other files and error messages
// cannot match by chance.
constexpr std::string_view kToken = "tok-3f9a-known-test-token";

// One directory and one keyring per test. store() opens a new TokenStore at each call, so whatever
// one call leaves for the next has passed through the file or the keyring, as it would across a
// restart.
class TokenStoreTest : public ::testing::Test {
 protected:
  TokenStore store(bool file_only) const {
    return TokenStore::open(dir_.path(), file_only, keyring_, kLimit);
  }
  std::string account() const {
    return "cloud-token/" + secrets::SecretStore::data_dir_hash(dir_.path());
  }
  fs::path file() const { return dir_ / "cloud-secrets.json"; }
  std::optional<std::string> file_text() const {
    if (!fs::exists(file())) return std::nullopt;
    return testkit::read_file(file());
  }
  void write(std::string_view text) const { testkit::write_file(file(), text); }

  testkit::TempDir dir_;
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
};

// Builds the text the store is expected to write, byte for byte: two spaces of indent, one member
// a line, no newline at the end, and "{}" when there are no members. Nothing is escaped, so
// callers pass only plain characters, in the order the file has them.
std::string pretty(std::initializer_list<std::pair<const char*, const char*>> members) {
  std::string out = "{";
  // The first member follows a bare newline and the later ones a comma and a newline, which avoids
  // a trailing comma.
  const char* sep = "\n";
  for (const auto& [k, v] : members) {
    out += std::string(sep) + "  \"" + k + "\": \"" + v + "\"";
    sep = ",\n";
  }
  return out + (members.size() ? "\n}" : "}");
}

// A directory reached through a symlink has to give the same account as its real path, or the
// token would seem lost when the path is spelled differently. A directory that does not exist
// still gets an account.
TEST_F(TokenStoreTest, TheAccountHashesTheCanonicalDataDirectory) {
  fs::create_directories(dir_ / "real");
  fs::create_symlink(dir_ / "real", dir_ / "link");
  const auto via_link = TokenStore::open(dir_ / "link", false, keyring_);
  const auto real = TokenStore::open(dir_ / "real", false, keyring_);
  EXPECT_EQ(via_link.account(), real.account());
  EXPECT_EQ(real.account(),
            "cloud-token/" + util::short_hash(fs::canonical(dir_ / "real").string()));
  EXPECT_EQ(via_link.file(), dir_ / "link" / "cloud-secrets.json") << "the file keeps the path";
  EXPECT_NE(TokenStore::open(dir_ / "missing", false, keyring_).account(), real.account());
}

// lookup over every answer of the store and every content of the file that matters.
TEST_F(TokenStoreTest, LookupTable) {
  struct Case {
    const char* name;
    bool file_only;
    std::optional<std::string> file;
    Mode store;
    bool stored;  // the store holds a token
    bool locked;
    Kr expected;
    // Expected number of keyring reads for one lookup; 0 proves that the file settled the answer.
    std::size_t store_calls;
  };
  const std::string copy = pretty({{"cloud-token", "from-file"}});
  // A tombstone is the key with "deleted/" in front; it says that an entry still in the keyring is
  // to be ignored.
  const std::string tomb = pretty({{"deleted/cloud-token", ""}});
  // The file is consulted first: a copy or a tombstone there decides without a keyring call, so
  // even a hanging keyring costs no wait. A locked keyring gives no answer if it holds the entry,
  // but missing if it has none. A number in place of the token makes the file count as empty, and
  // the keyring is asked. In file-only mode the keyring's token is not seen at all.
  const Case cases[] = {
      {"fresh install", false, std::nullopt, Mode::Answer, false, false, Kr::missing(), 1},
      {"in the store", false, std::nullopt, Mode::Answer, true, false, Kr::found("in-store"), 1},
      {"the file copy wins", false, copy, Mode::Answer, true, false, Kr::found("from-file"), 0},
      {"the file copy without waiting", false, copy, Mode::Hang, true, false,
       Kr::found("from-file"), 0},
      {"a tombstone", false, tomb, Mode::Answer, true, false, Kr::missing(), 0},
      {"a failing store", false, std::nullopt, Mode::Fail, true, false, Kr::no_answer(), 1},
      {"a silent store", false, std::nullopt, Mode::Hang, true, false, Kr::no_answer(), 1},
      {"a locked store", false, std::nullopt, Mode::Answer, true, true, Kr::no_answer(), 1},
      {"locked, no entry", false, std::nullopt, Mode::Answer, false, true, Kr::missing(), 1},
      {"a number for the token", false, R"({"cloud-token": 5})", Mode::Answer, true, false,
       Kr::found("in-store"), 1},
      {"file only, in the store", true, std::nullopt, Mode::Answer, true, false, Kr::missing(), 0},
      {"file only, in the file", true, copy, Mode::Answer, false, false, Kr::found("from-file"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    // Opened before the file and the entry exist, so the lookup has to read them when it is called
    // and not at opening.
    const auto s = TokenStore::open(dir.path(), c.file_only, keyring, kLimit);
    if (c.file) testkit::write_file(dir / "cloud-secrets.json", *c.file);
    if (c.stored) keyring->put(s.account(), "in-store");
    keyring->set_locked(c.locked);
    keyring->set_mode(c.store);
    EXPECT_EQ(s.lookup(), c.expected);
    // Counted before get(), which does a lookup of its own and would add to the number.
    EXPECT_EQ(keyring->calls(Op::Get), c.store_calls);
    EXPECT_EQ(s.get(),
              c.expected.kind == Kr::Kind::Found ? std::optional(c.expected.token) : std::nullopt);
    keyring->release();
    EXPECT_EQ(fs::exists(dir / "cloud-secrets.json"), c.file.has_value()) << "reads write nothing";
  }
}

TEST_F(TokenStoreTest, SetKeepsTheTokenInTheStoreAndOutOfTheFile) {
  // Starts with a stale copy, a tombstone and an unrelated member. Once the keyring has the new
  // token, the first two must go, because either would override the keyring at the next lookup.
  write(pretty({{"cloud-token", "old"}, {"deleted/cloud-token", ""}, {"other", "kept"}}));
  ASSERT_TRUE(store(false).set(std::string(kToken)));
  EXPECT_EQ(keyring_->stored(account()), kToken);
  EXPECT_EQ(file_text(), pretty({{"other", "kept"}})) << "copy and tombstone gone, others kept";
  EXPECT_EQ(store(false).lookup(), Kr::found(std::string(kToken)));

  fs::remove(file());
  ASSERT_TRUE(store(false).set("second"));
  EXPECT_EQ(file_text(), std::nullopt) << "nothing to change, no file made";
}

TEST_F(TokenStoreTest, SetFallsBackToTheFileWhenTheStoreFailsOrIsSilent) {
  // A keyring that reports failure and one that stays silent past the limit must end the same way,
  // with the token in the file.
  for (Mode mode : {Mode::Fail, Mode::Hang}) {
    testkit::TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->set_mode(mode);
    testkit::LogCapture logs;
    const auto s = TokenStore::open(dir.path(), false, keyring, kLimit);
    // Succeeds although the keyring did not take the token: the file did, and the warning tells
    // the user.
    ASSERT_TRUE(s.set(std::string(kToken)));
    EXPECT_TRUE(
        logs.contains(log::Level::warn, "cloud link token: no keychain answered; stored in " +
                                            (dir / "cloud-secrets.json").string() +
                                            " (readable only by this user)"));
    EXPECT_FALSE(logs.all_text().find(kToken) != std::string::npos) << "never in a log line";
    EXPECT_EQ(testkit::read_file(dir / "cloud-secrets.json"),
              pretty({{"cloud-token", std::string(kToken).c_str()}}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "cloud-secrets.json").c_str(), &st), 0);
    // Masks out the file type and compares the permission bits: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Looks through the rest of the directory too, so that a temporary file left by the write
    // would not go unnoticed with the token in it.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file() || entry.path().filename() == "cloud-secrets.json") continue;
      EXPECT_EQ(testkit::read_file(entry.path()).find(kToken), std::string::npos) << entry.path();
    }
    // The set may have read the keyring itself, so the check compares with this count instead of
    // zero.
    const auto gets = keyring->calls(Op::Get);
    EXPECT_EQ(s.lookup(), Kr::found(std::string(kToken)));
    EXPECT_EQ(keyring->calls(Op::Get), gets) << "found in the file without asking the store";
    keyring->release();
  }
}

TEST_F(TokenStoreTest, DeleteLeavesATombstoneWhenTheStoreDoesNotConfirm) {
  keyring_->put(account(), "old-token");
  write(pretty({{"cloud-token", "copy"}}));
  // Only removal hangs; the other operations still answer, so the lookup below could find the old
  // token if the tombstone did not stop it.
  keyring_->set_mode(Op::Remove, Mode::Hang);
  store(false).remove();
  // The copy is dropped and the tombstone recorded in its place.
  EXPECT_EQ(file_text(), pretty({{"deleted/cloud-token", ""}}));
  EXPECT_EQ(store(false).lookup(), Kr::missing()) << "the old token never comes back";
  keyring_->release();
  // The hanging removal must be over before the entry is put back, or it might delete it in the
  // middle of the next part.
  ASSERT_TRUE(keyring_->wait_idle(20s));

  keyring_->put(account(), "old-token");
  keyring_->set_mode(Op::Remove, Mode::Fail);
  store(false).remove();
  EXPECT_EQ(file_text(), pretty({{"deleted/cloud-token", ""}})) << "unchanged: not written again";

  keyring_->set_mode(Mode::Answer);
  // A new token ends the deletion: had the tombstone stayed, the lookup would report missing in
  // spite of the stored token.
  ASSERT_TRUE(store(false).set("new-token"));
  EXPECT_EQ(file_text(), "{}") << "the set removed the tombstone";
  EXPECT_EQ(store(false).lookup(), Kr::found("new-token"));
}

TEST_F(TokenStoreTest, DeleteWithAWorkingStore) {
  keyring_->put(account(), "t");
  // A tombstone from an earlier, unconfirmed deletion. This time the keyring confirms, so the mark
  // has done its work and the file, now empty, is removed.
  write(pretty({{"deleted/cloud-token", ""}}));
  store(false).remove();
  EXPECT_EQ(file_text(), std::nullopt) << "nothing left: the file goes";
  EXPECT_EQ(keyring_->stored(account()), std::nullopt);

  keyring_->put(account(), "t");
  // With an unrelated member present the file has to stay, and loses just the token's copy.
  write(pretty({{"cloud-token", "copy"}, {"other", "kept"}}));
  store(false).remove();
  EXPECT_EQ(file_text(), pretty({{"other", "kept"}}));
  EXPECT_EQ(store(false).lookup(), Kr::missing());
}

TEST_F(TokenStoreTest, FileOnlyNeverCallsTheStore) {
  keyring_->put(account(), "keychain-token");
  // File-only, while the keyring holds a token that must be neither found nor changed.
  const auto s = store(true);
  EXPECT_EQ(s.lookup(), Kr::missing()) << "a token of keychain mode is not found";
  ASSERT_TRUE(s.set(std::string(kToken)));
  EXPECT_EQ(file_text(), pretty({{"cloud-token", std::string(kToken).c_str()}}));
  EXPECT_EQ(s.lookup(), Kr::found(std::string(kToken)));
  // This store is in keychain mode, yet the call count at the end is still zero: the file's copy
  // answered before the keyring was asked.
  EXPECT_EQ(store(false).lookup(), Kr::found(std::string(kToken)))
      << "the file wins in keychain mode";
  // File-only removal clears a tombstone along with the token, as there is no keyring entry left
  // to hide in this mode.
  write(pretty({{"cloud-token", "t"}, {"deleted/cloud-token", ""}}));
  s.remove();
  EXPECT_EQ(file_text(), "{}") << "the file stays, emptied";
  EXPECT_EQ(keyring_->calls(), 0u);
}

TEST_F(TokenStoreTest, AFailedWriteIsReported) {
  // A regular file where the data directory should be makes every write below it fail, whatever
  // the user's permissions.
  testkit::write_file(dir_ / "not-a-dir", "");
  for (bool file_only : {true, false}) {
    // With the keyring failing, keychain mode also has to turn to the file, so both modes reach
    // the same write error.
    keyring_->set_mode(Mode::Fail);
    const auto s = TokenStore::open(dir_ / "not-a-dir", file_only, keyring_, kLimit);
    const auto set = s.set(std::string(kToken));
    ASSERT_FALSE(set);
    // rfind() from position 0 tests for a prefix; the system's own error text after it is left
    // open.
    EXPECT_EQ(set.error().rfind("writing " + s.file().string() + ": ", 0), 0u) << set.error();
    EXPECT_EQ(set.error().find(kToken), std::string::npos);
  }
}

// A file that is there but cannot be parsed is set aside before anything replaces it, so
// whatever else it held can still be recovered; until then it counts as empty.
TEST_F(TokenStoreTest, ABrokenFileIsMovedAsideBeforeTheNextWrite) {
  // Three ways to be broken: valid JSON with a number where a text belongs, text that is not JSON,
  // and an empty file. In the first, "other" is readable, but the file is still rejected as a
  // whole.
  for (const char* broken : {R"({"cloud-token": 5, "other": "x"})", "{not json", ""}) {
    testkit::TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    testkit::write_file(dir / "cloud-secrets.json", broken);
    const auto s = TokenStore::open(dir.path(), true, keyring, kLimit);
    EXPECT_EQ(s.lookup(), Kr::missing());
    ASSERT_TRUE(s.set("t"));
    // The copy has the original bytes, and the new file starts with the token alone; nothing is
    // carried over from the broken one.
    EXPECT_EQ(testkit::read_file(dir / "cloud-secrets.json.corrupt"), broken);
    EXPECT_EQ(testkit::read_file(dir / "cloud-secrets.json"), pretty({{"cloud-token", "t"}}));
  }
  // Keychain mode: a delete with a working store must not remove the broken file either.
  write("{broken");
  keyring_->put(account(), "t");
  // The keyring confirms the deletion, so no tombstone needs writing and the broken file stays
  // where it is, under its own name.
  store(false).remove();
  EXPECT_EQ(file_text(), "{broken");
  EXPECT_EQ(keyring_->stored(account()), std::nullopt);
}

}  // namespace
}  // namespace korvale::cloud
