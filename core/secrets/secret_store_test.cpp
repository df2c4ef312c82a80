/*
 * Runs the secret store against a fake keyring that can answer, fail or hang per operation, and
 * checks the returned values, the file's exact text, the warnings and the log lines. The fixture
 * gives each test a temporary directory, a keyring and an environment without the file choice;
 * table tests build a fresh keyring or directory per case where state would carry over. Tests that
 * need a working probe change the keyring's mode only after opening, since the probe is itself a
 * Get. Hung calls outlive the store's time limit, so they have to be released and waited for
 * before the test ends.
 */
#include "core/secrets/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/util/hash.hpp"
#include "testing/env_guard.hpp"
#include "testing/files.hpp"
#include "testing/keyring/fake_keyring.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::secrets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::EnvGuard;
using testkit::FakeKeyring;
using testkit::LogCapture;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
using Mode = FakeKeyring::Mode;
using Op = FakeKeyring::Op;

// Two kinds of limit are needed: a long one where the keyring answers, so a slow machine causes no
// false timeout, and short ones where the test has to sit the timeout out.
constexpr auto kAnswers = 10s;      // a limit that an answering keyring always meets
constexpr auto kGivesUp = 2000ms;   // the store gives up on a hung call after this
constexpr auto kHungProbe = 100ms;  // for opens whose probe hangs anyway
// None of its characters needs escaping in JSON, so tests can compare the file's text with it
// directly and search logs for it as it stands.
constexpr std::string_view kPassword = "Tr0ub4dor&3-secret";
constexpr std::string_view kFileText = "; secrets are stored in a file readable only by this user";

// Each test starts without the user's choice of file storage.
class SecretStoreTest : public ::testing::Test {
 protected:
  EnvGuard no_mode_{std::string(SecretStore::kModeVar), std::nullopt};
  TempDir dir_;
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();

  // A hung call may still be running on its own thread; releasing it and waiting keeps it from
  // running on into the next test.
  ~SecretStoreTest() override {
    keyring_->release();
    keyring_->wait_idle(kAnswers);
  }

  fs::path file() const { return dir_ / "secrets.json"; }
  SecretStore open(std::chrono::milliseconds limit = kGivesUp) {
    return SecretStore::open(dir_.path(), keyring_, limit);
  }
  // A store with the credential store in use.
  SecretStore open_in_use() {
    // ASSERT_ macros return without a value, so a function that returns a store has to use EXPECT_
    // here.
    auto store = open();
    EXPECT_FALSE(store.file_only()) << "the probe did not answer within " << kGivesUp.count();
    return store;
  }
  // Worked out apart from SecretStore::account(), so that the tests check the naming rule instead
  // of comparing the store with itself. The path is made canonical because the store hashes it
  // that way.
  std::string account(std::string_view key) const {
    return std::string(key) + "/" + util::short_hash(fs::canonical(dir_.path()).native());
  }
};

std::string fallback_warning(std::string_view reason) {
  return std::string(reason) + std::string(kFileText);
}

// Each row fixes the environment value and how the probe ends, and expects the storage place and
// warning that follow. A missing probe entry still counts as an answer, and near misses of "file"
// such as "File" or "file " leave the credential store in use.
TEST_F(SecretStoreTest, OpenProbesTheCredentialStoreUnlessTheFileIsAskedForExactly) {
  struct Case {
    const char* name;
    std::optional<std::string> mode_var;
    Mode probe;
    bool probe_entry;  // the "probe" entry exists
    bool file_only;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"missing entry", std::nullopt, Mode::Answer, false, false, std::nullopt},
      {"found entry", std::nullopt, Mode::Answer, true, false, std::nullopt},
      {"failed", std::nullopt, Mode::Fail, false, true,
       fallback_warning("keychain unavailable (the keyring is broken)")},
      {"no answer", std::nullopt, Mode::Hang, false, true,
       fallback_warning("keychain did not answer (locked or no Secret Service)")},
      {"file", "file", Mode::Fail, false, true, std::nullopt},
      {"File", "File", Mode::Answer, false, false, std::nullopt},
      {"leading space", " file", Mode::Answer, false, false, std::nullopt},
      {"trailing space", "file ", Mode::Answer, false, false, std::nullopt},
      {"empty", "", Mode::Answer, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A keyring per case starts the call count at zero and keeps one case's hung probe away from
    // the next.
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->set_mode(Op::Get, c.probe);
    if (c.probe_entry) keyring->put(account("probe"), "whatever");
    EnvGuard mode(std::string(SecretStore::kModeVar), c.mode_var);
    LogCapture logs;

    // The hung probe always uses up its limit, so it gets the 100 ms one; the others get ten
    // seconds and return as soon as they are answered.
    const auto store =
        SecretStore::open(dir_.path(), keyring, c.probe == Mode::Hang ? kHungProbe : kAnswers);
    EXPECT_EQ(store.file_only(), c.file_only);
    EXPECT_EQ(store.warning(), c.warning);
    // An unset variable is an empty optional, which compares unequal to "file".
    const bool file_mode = c.mode_var == "file";
    // File mode must make no call at all. Its row sets the probe to fail, so a stray probe would
    // also show up as a warning.
    EXPECT_EQ(keyring->calls(Op::Get), file_mode ? 0u : 1u);
    if (c.warning) {
      // The standing warning and the log line share the reason but end differently, so the fixed
      // ending is cut off before the log's own is added.
      const auto reason = c.warning->substr(0, c.warning->size() - kFileText.size());
      EXPECT_TRUE(logs.contains(log::Level::warn, reason + ": secrets kept in " + file().string() +
                                                      " (readable only by this user)"))
          << logs.all_text();
    } else {
      EXPECT_TRUE(logs.entries().empty()) << logs.all_text();
    }
    keyring->release();
    EXPECT_TRUE(keyring->wait_idle(kAnswers));
  }
}

// The store decides when the limit passes; an answer that arrives later must neither bring the
// credential store back into use nor clear the warning.
TEST_F(SecretStoreTest, ALateProbeAnswerChangesNothing) {
  keyring_->set_mode(Op::Get, Mode::Hang);
  const auto store = open(kHungProbe);
  // Makes sure that the probe has really reached the keyring and hangs there; otherwise the
  // release could come before the call it is meant to free.
  ASSERT_TRUE(keyring_->wait_hanging(1, kAnswers));
  keyring_->release();
  ASSERT_TRUE(keyring_->wait_idle(kAnswers));
  EXPECT_TRUE(store.file_only());
  EXPECT_EQ(store.warning(),
            fallback_warning("keychain did not answer (locked or no Secret Service)"));
}

TEST_F(SecretStoreTest, EntriesAreNamedByKeyAndTheCanonicalDataDirectory) {
  fs::create_directory(dir_ / "data");
  fs::create_directory_symlink(dir_ / "data", dir_ / "link");
  const auto canonical = SecretStore::open(dir_ / "data", keyring_, kAnswers);
  // Goes through the symbolic link and adds "." and a trailing separator, so the hash matches only
  // if the path is resolved first.
  const auto spelled = SecretStore::open(dir_ / "link" / "." / "", keyring_, kAnswers);
  const auto other = SecretStore::open(dir_.path(), keyring_, kAnswers);
  // A path that does not exist has no canonical form, so its hash must come from the text exactly
  // as given.
  const auto absent = SecretStore::open("no/such/dir", keyring_, kAnswers);

  const auto hash = util::short_hash(fs::canonical(dir_ / "data").native());
  EXPECT_EQ(canonical.dir_hash(), hash);
  EXPECT_EQ(spelled.dir_hash(), hash) << "two spellings of one directory share its entries";
  EXPECT_NE(other.dir_hash(), hash);
  EXPECT_EQ(absent.dir_hash(), util::short_hash("no/such/dir"));
  EXPECT_EQ(spelled.data_dir(), dir_ / "link" / "." / "") << "kept as passed";
  EXPECT_EQ(canonical.account("device-token"), "device-token/" + hash);
  // Four stores were opened, one probe each; working out account names makes no further call.
  EXPECT_EQ(keyring_->calls(Op::Get), 4u);
  EXPECT_EQ(SecretStore::profile_password_key("abc"), "profile-password/abc");
}

TEST_F(SecretStoreTest, InUseTheCredentialStoreHoldsTheSecrets) {
  auto store = open_in_use();
  ASSERT_TRUE(store.set("device-token", kPassword));
  EXPECT_EQ(keyring_->stored(account("device-token")), kPassword);
  // After a successful write the store looks for an old file member to drop, finds none and must
  // leave the file uncreated.
  EXPECT_FALSE(fs::exists(file())) << "nothing goes to the file while the store works";
  EXPECT_EQ(store.get("device-token"), kPassword);
  EXPECT_EQ(store.get("source-password"), std::nullopt);

  store.remove("device-token");
  EXPECT_EQ(keyring_->stored(account("device-token")), std::nullopt);
  EXPECT_EQ(store.get("device-token"), std::nullopt);
  EXPECT_FALSE(fs::exists(file())) << "a key in neither place writes nothing";
  EXPECT_EQ(store.warning(), std::nullopt);
}

// Covers the three places a value can be: in both, in the file alone and in the keyring alone.
// Only the last read depends on the keyring, so only that one is lost when Get starts to fail.
TEST_F(SecretStoreTest, AFileMemberWinsOverTheCredentialStore) {
  write_file(file(), R"({"device-token": "newer-from-file", "source-password": "only-in-file"})");
  keyring_->put(account("device-token"), "older-in-keyring");
  keyring_->put(account("profile-password/p1"), "only-in-keyring");
  auto store = open_in_use();

  EXPECT_EQ(store.get("device-token"), "newer-from-file");
  EXPECT_EQ(store.get("source-password"), "only-in-file");
  EXPECT_EQ(store.get("profile-password/p1"), "only-in-keyring");

  // Set after the probe has passed; a failing Get at open would have made the store file-only.
  keyring_->set_mode(Op::Get, Mode::Fail);
  EXPECT_EQ(store.get("profile-password/p1"), std::nullopt) << "a failed read is no secret";
  EXPECT_EQ(store.get("source-password"), "only-in-file");
  EXPECT_FALSE(store.file_only()) << "reads never fall back";
}

// The file starts with an old value for the key. If it stayed there, the last read would return
// "old" although the keyring holds the new value.
TEST_F(SecretStoreTest, AWriteToTheCredentialStoreRemovesTheFileMember) {
  write_file(file(), R"({"source-password": "stays", "device-token": "old"})");
  auto store = open_in_use();
  ASSERT_TRUE(store.set("device-token", "moved-to-keyring"));
  EXPECT_EQ(keyring_->stored(account("device-token")), "moved-to-keyring");
  // The other member survives the rewrite, and the exact text pins the two-space indent and the
  // missing final newline.
  EXPECT_EQ(read_file(file()), "{\n  \"source-password\": \"stays\"\n}");
  EXPECT_EQ(store.get("device-token"), "moved-to-keyring");
}

TEST_F(SecretStoreTest, AFailedOrUnansweredWriteFallsBackToTheFileForGood) {
  struct Case {
    Mode set_mode;
    std::string reason;
  };
  const Case cases[] = {
      {Mode::Fail, "keychain write failed (the keyring is broken)"},
      {Mode::Hang, "keychain write timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    auto store = SecretStore::open(dir.path(), keyring, kGivesUp);
    ASSERT_FALSE(store.file_only());
    // Only Set misbehaves, and only from here on, so the store opens with the credential store in
    // use and falls back at its first write.
    keyring->set_mode(Op::Set, c.set_mode);
    LogCapture logs;

    // The hanging case waits out the whole two-second limit before the file takes the value;
    // either way the caller sees success.
    ASSERT_TRUE(store.set("device-token", kPassword)) << "the file took it";
    EXPECT_TRUE(store.file_only());
    EXPECT_EQ(store.warning(), fallback_warning(c.reason));
    EXPECT_TRUE(logs.contains(log::Level::warn, c.reason + ": secrets kept in "))
        << logs.all_text();
    EXPECT_EQ(read_file(dir / "secrets.json"),
              "{\n  \"device-token\": \"" + std::string(kPassword) + "\"\n}");

    // Counted after the fall-back, so the failed write is included and any later call would raise
    // the number.
    const auto calls = keyring->calls();
    ASSERT_TRUE(store.set("source-password", "s2"));
    EXPECT_EQ(store.get("source-password"), "s2");
    EXPECT_EQ(keyring->calls(), calls) << "file only: the credential store is not asked again";
    EXPECT_EQ(read_file(dir / "secrets.json"), "{\n  \"device-token\": \"" +
                                                   std::string(kPassword) +
                                                   "\",\n  \"source-password\": \"s2\"\n}");

    // A hung write may still land later; the file's value stays the one read.
    keyring->release();
    ASSERT_TRUE(keyring->wait_idle(kAnswers));
    EXPECT_EQ(store.get("device-token"), kPassword);
  }
}

// The "fallen back" row matters most: reads and writes no longer use the credential store there,
// yet a removal must still reach it. Only the file that was asked for leaves the keyring entry
// alone.
TEST_F(SecretStoreTest, RemoveClearsBothPlacesUnlessTheFileWasAskedFor) {
  struct Case {
    const char* name;
    std::optional<std::string> mode_var;
    Mode probe;
    bool keyring_cleared;
  };
  const Case cases[] = {
      {"in use", std::nullopt, Mode::Answer, true},
      {"fallen back", std::nullopt, Mode::Fail, true},
      {"file mode", "file", Mode::Answer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto keyring = std::make_shared<FakeKeyring>();
    EnvGuard mode(std::string(SecretStore::kModeVar), c.mode_var);
    keyring->set_mode(Op::Get, c.probe);
    auto store = SecretStore::open(dir.path(), keyring, kAnswers);
    const auto entry = store.account("device-token");
    // Planted directly in the keyring, because in two of the three cases the store itself would
    // write to the file instead.
    keyring->put(entry, "left-from-an-earlier-run");
    write_file(dir / "secrets.json", R"({"device-token": "t", "source-password": "s"})");

    store.remove("device-token");
    // An entry that is still stored means the keyring was not cleared, hence the negation.
    EXPECT_EQ(keyring->stored(entry).has_value(), !c.keyring_cleared);
    EXPECT_EQ(keyring->calls(Op::Remove), c.keyring_cleared ? 1u : 0u);
    EXPECT_EQ(read_file(dir / "secrets.json"), "{\n  \"source-password\": \"s\"\n}");
    EXPECT_EQ(store.get("device-token"), std::nullopt);
  }
}

// Open and remove each wait for at most 100 ms here. The unanswered removal must not stop the file
// member from being dropped.
TEST_F(SecretStoreTest, RemoveAfterAFallBackIsBoundedByTheTimeLimit) {
  keyring_->set_mode(Mode::Hang);
  auto store = open(kHungProbe);
  write_file(file(), R"({"device-token": "t"})");
  store.remove("device-token");
  // Without tombstones the emptied file is written as an empty object, not deleted.
  EXPECT_EQ(read_file(file()), "{}");
  EXPECT_EQ(store.get("device-token"), std::nullopt);
}

TEST_F(SecretStoreTest, TheFileIsPrivateAndItsMembersInByteOrder) {
  EnvGuard mode(std::string(SecretStore::kModeVar), "file");
  auto store = open();
  // Keys are set out of order to show that the file sorts them by byte: "Z" (0x5A) comes before
  // "a" (0x61), "10" before "2" because '1' is less than '2', and the accented letter last because
  // its first byte is 0xC3.
  for (const char* key : {"b", "\xC3\xA9", "a", "Z", "profile-password/2", "profile-password/10"}) {
    ASSERT_TRUE(store.set(key, key));
  }
  EXPECT_EQ(read_file(file()),
            "{\n  \"Z\": \"Z\",\n  \"a\": \"a\",\n  \"b\": \"b\",\n"
            "  \"profile-password/10\": \"profile-password/10\",\n"
            "  \"profile-password/2\": \"profile-password/2\",\n"
            "  \"\xC3\xA9\": \"\xC3\xA9\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(keyring_->calls(), 0u);
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "secrets.json") << "no temporary left behind";
  }
}

TEST_F(SecretStoreTest, AFileOpenToOthersIsMadePrivateWithAWarning) {
  EnvGuard mode(std::string(SecretStore::kModeVar), "file");
  write_file(file(), R"({"device-token": "t"})");
  // The mode is set explicitly so that the test does not depend on the umask of whoever runs it.
  ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
  auto store = open();
  LogCapture logs;
  EXPECT_EQ(store.get("device-token"), "t");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(logs.count("was open to other users; its mode is now 0600"), 1u) << logs.all_text();
  EXPECT_EQ(store.get("device-token"), "t");
  // The count covers the whole capture, so it is still one only if the second read added no line.
  EXPECT_EQ(logs.count("open to other users"), 1u) << "once made private, nothing to say";
}

// Each case puts something at the file's path that cannot be taken in: bad content, an oversized
// file or something that is not a regular file. Reading must treat it as empty and leave it there;
// the first write moves it aside and starts a new file.
TEST_F(SecretStoreTest, ABrokenFileIsMovedAsideBeforeAWriteReplacesIt) {
  const std::string password(kPassword);
  // The text around the value adds nine bytes to kMaxBytes, so the file is just over the cap while
  // still being well-formed JSON.
  const std::string big = "{\"k\": \"" + std::string(SecretsFile::kMaxBytes, 'x') + "\"}";
  struct Case {
    const char* name;
    std::string content;  // as written; empty: made by `make`
    void (*make)(const fs::path& file, const fs::path& dir);
  };
  const Case cases[] = {
      {"not JSON", "{\"device-token\": \"" + password, nullptr},
      {"an array", "[\"" + password + "\"]", nullptr},
      {"a number member", "{\"device-token\": 12345, \"pw\": \"" + password + "\"}", nullptr},
      {"text after the object", "{\"pw\": \"" + password + "\"} trailing", nullptr},
      {"over the size cap", big, nullptr},
      {"a symbolic link", "",
       [](const fs::path& file, const fs::path& dir) {
         write_file(dir / "elsewhere.json", R"({"device-token": "planted"})");
         fs::create_symlink(dir / "elsewhere.json", file);
       }},
      {"a FIFO", "", [](const fs::path& file, const fs::path&) { ::mkfifo(file.c_str(), 0600); }},
      {"a directory", "",
       [](const fs::path& file, const fs::path&) { fs::create_directory(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "secrets.json";
    if (c.make) {
      c.make(path, dir.path());
    } else {
      write_file(path, c.content);
    }
    EnvGuard mode(std::string(SecretStore::kModeVar), "file");
    auto store = SecretStore::open(dir.path(), keyring_, kAnswers);
    LogCapture logs;

    EXPECT_EQ(store.get("device-token"), std::nullopt) << "a broken file reads as empty";
    EXPECT_EQ(store.get("device-token"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "secrets.json.corrupt")) << "reads leave it where it is";
    // Two reads, one line: the store reports an unreadable file once in its life.
    EXPECT_EQ(logs.count("cannot be read"), 1u) << logs.all_text();
    ASSERT_TRUE(store.set("source-password", "new"));
    EXPECT_EQ(read_file(path), "{\n  \"source-password\": \"new\"\n}");
    // symlink_status() does not follow links, so the moved link is itself what gets checked,
    // whatever it points to.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "secrets.json.corrupt")));
    // Only the cases written as text have content to compare; a directory cannot be read as a
    // file, and opening a FIFO could block.
    if (!c.make) {
      EXPECT_EQ(read_file(dir / "secrets.json.corrupt"), c.content);
    }
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "moved aside to " + (dir / "secrets.json.corrupt").string()))
        << logs.all_text();
    // The broken text holds the password in several cases, so the reported problem must not quote
    // what was read.
    EXPECT_EQ(logs.all_text().find(password), std::string::npos) << logs.all_text();
    if (std::string_view(c.name) == "a symbolic link") {
      EXPECT_EQ(read_file(dir / "elsewhere.json"), R"({"device-token": "planted"})")
          << "the link's target is never written";
    }
  }
}

// Each broken copy may hold the only copy of a token or a password: a later one never replaces
// an earlier one, and only the oldest beyond five is dropped.
TEST_F(SecretStoreTest, EveryBrokenFileIsKeptAsideUpToFive) {
  EnvGuard mode(std::string(SecretStore::kModeVar), "file");
  // The closing quote and brace are left off, which makes the text invalid, and the number tells
  // the copies apart.
  const auto broken = [](int n) { return "{\"device-token\": \"token-" + std::to_string(n); };
  for (int n = 1; n <= 6; ++n) {
    write_file(dir_ / "secrets.json", broken(n));
    // A new store per round acts like a restart: the numbering of the copies must come from the
    // files on disk, not from memory.
    auto store = SecretStore::open(dir_.path(), keyring_, kAnswers);
    ASSERT_TRUE(store.set("source-password", "new"));
  }
  // The newest copy carries no number and older ones count upwards. After six rounds the plain
  // name holds token 6, ".1" holds 5 and ".4" holds 2, while token 1 is gone.
  EXPECT_EQ(read_file(dir_ / "secrets.json.corrupt"), broken(6));
  for (int older = 1; older <= 4; ++older) {
    EXPECT_EQ(read_file(dir_ / ("secrets.json.corrupt." + std::to_string(older))),
              broken(6 - older));
  }
  EXPECT_FALSE(fs::exists(dir_ / "secrets.json.corrupt.5"));
}

// Both places refuse the value: the keyring fails the write, and the data directory lies below a
// regular file, so nothing can be created in it. Only then does set() return an error.
TEST_F(SecretStoreTest, AFileThatCannotBeWrittenIsTheOnlyError) {
  write_file(dir_ / "plain-file", "");
  keyring_->set_mode(Op::Set, Mode::Fail);
  auto store = SecretStore::open(dir_ / "plain-file" / "data", keyring_, kAnswers);
  ASSERT_FALSE(store.file_only());
  const auto written = store.set("device-token", kPassword);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "writing secrets file: Not a directory");
  // Removal has no result to return, so with this directory it simply has to come back, and the
  // read after it must find nothing.
  store.remove("device-token");
  EXPECT_EQ(store.get("device-token"), std::nullopt);
}

// Every way through the store with the test password as the secret: it shows in no log line,
// no warning and no error text.
TEST_F(SecretStoreTest, TheSecretReachesNoLogLineWarningOrError) {
  const std::string password(kPassword);
  // One capture spans all three blocks, so the search at the end covers the log lines of the
  // timeout, the failed file write and the broken file together.
  LogCapture logs;
  std::string texts;
  {
    auto store = open_in_use();
    ASSERT_TRUE(store.set("device-token", password));
    EXPECT_EQ(store.get("device-token"), password);
    keyring_->set_mode(Op::Set, Mode::Hang);
    // This write times out and moves the store to the file; the next one goes straight there, and
    // the removal still asks the keyring.
    ASSERT_TRUE(store.set("source-password", password));
    ASSERT_TRUE(store.set("profile-password/p", password));
    store.remove("device-token");
    texts += store.warning().value_or("");
  }
  keyring_->release();
  {
    keyring_->set_mode(Op::Get, Mode::Fail);
    write_file(dir_ / "plain", "");
    auto store = SecretStore::open(dir_ / "plain" / "x", keyring_, kAnswers);
    texts += store.warning().value_or("");
    // error() may only be called on a failed result, so this relies on the write failing: the
    // probe fails, leaving only a file below "plain", which is not a directory.
    texts += store.set("device-token", password).error();
  }
  {
    // Cut off after the comma and open to others, so both the unreadable and the permission paths
    // handle text that contains the password.
    write_file(file(), "{\"device-token\": \"" + password + "\", ");
    ASSERT_EQ(::chmod(file().c_str(), 0666), 0);
    EnvGuard mode(std::string(SecretStore::kModeVar), "file");
    auto store = open();
    EXPECT_EQ(store.get("device-token"), std::nullopt);
    ASSERT_TRUE(store.set("device-token", password));
  }
  // Without this, a capture that caught nothing would let the searches below pass.
  EXPECT_FALSE(logs.entries().empty());
  EXPECT_EQ(logs.all_text().find(password), std::string::npos) << logs.all_text();
  EXPECT_EQ(texts.find(password), std::string::npos) << texts;
}

}  // namespace
}  // namespace korvale::secrets
