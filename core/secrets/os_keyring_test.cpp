#include "core/secrets/os_keyring.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/secrets/secret_store.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/env_guard.hpp"
#include "testing/files.hpp"
#include "testing/keyring/gnome_keyring.hpp"
#include "testing/log_capture.hpp"
#include "testing/pulse/process.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::secrets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::DbusBus;
using testkit::EnvGuard;
using testkit::GnomeKeyring;
using testkit::TempDir;

// Real calls answer well within this, even on a loaded machine.
constexpr auto kLimit = 20s;
constexpr std::string_view kFileText = "; secrets are stored in a file readable only by this user";

std::optional<std::string> found(const KrResult& r) {
  if (const auto* f = std::get_if<KrFound>(&r)) return f->value;
  return std::nullopt;
}

// One private session bus for the whole process: GLib keeps the first session-bus connection of
// the process for good, so libsecret here must meet the same bus in every test (also when they
// are repeated). Each test starts its own keyring daemon on it, or none.
struct SessionBus {
  std::expected<std::unique_ptr<DbusBus>, std::string> bus = DbusBus::start();
  std::optional<EnvGuard> address;
  SessionBus() {
    if (bus) address.emplace("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
  }
};

const SessionBus& session_bus() {
  static const SessionBus session;
  return session;
}

class OsKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& session = session_bus();
    ASSERT_TRUE(session.bus) << session.bus.error();
    bus_ = session.bus->get();
  }
  void start_keyring() {
    auto keyring = GnomeKeyring::start(*bus_);
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_ = std::move(*keyring);
  }
  // What secret-tool, another client of the service, finds under our attributes.
  std::string secret_tool_lookup(const std::string& account) const {
    const auto out_path = dir_ / "secret-tool.out";
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    testkit::process::Spawn spec;
    spec.argv = {"secret-tool", "lookup", "service", "korvale-broadcaster", "account", account};
    spec.out = out;
    auto pid = testkit::process::spawn(spec);
    ::close(out);
    if (!pid) return "spawn failed: " + pid.error();
    const auto code = testkit::process::wait_exit(*pid, 20000);
    if (!code) testkit::process::terminate(*pid, 0);
    return testkit::read_file(out_path);
  }

  const DbusBus* bus_ = nullptr;
  TempDir dir_;
  std::unique_ptr<GnomeKeyring> keyring_;
  std::shared_ptr<OsKeyring> os_ = std::make_shared<OsKeyring>();
};

TEST_F(OsKeyringTest, StoresReadsOverwritesAndDeletesAnEntry) {
  start_keyring();
  const std::string account = "device-token/0a1b2c3d";
  EXPECT_TRUE(std::holds_alternative<KrMissing>(os_->get(account)));
  ASSERT_TRUE(os_->set(account, "first-value"));
  EXPECT_EQ(found(os_->get(account)), "first-value");
  EXPECT_EQ(secret_tool_lookup(account), "first-value") << "service and account as attributes";
  EXPECT_TRUE(std::holds_alternative<KrMissing>(os_->get("device-token/ffffffff")));

  ASSERT_TRUE(os_->set(account, "second-value"));
  EXPECT_EQ(found(os_->get(account)), "second-value") << "an overwrite, not a second entry";

  ASSERT_TRUE(os_->remove(account));
  EXPECT_TRUE(std::holds_alternative<KrMissing>(os_->get(account)));
  EXPECT_TRUE(os_->remove(account)) << "an entry that is not there counts as removed";
}

// A locked collection reads as "no entry" through get(); find() must tell the two apart, since
// its callers forget what they hold when the entry is missing.
TEST_F(OsKeyringTest, FindTellsALockedEntryFromAMissingOne) {
  start_keyring();
  const std::string account = "cloud-token/0a1b2c3d";
  EXPECT_TRUE(std::holds_alternative<KrMissing>(os_->find(account)));
  ASSERT_TRUE(os_->set(account, "stored-value"));
  EXPECT_EQ(found(os_->find(account)), "stored-value");

  ASSERT_TRUE(keyring_->lock()) << keyring_->log();
  EXPECT_TRUE(std::holds_alternative<KrMissing>(os_->get(account))) << "libsecret's own answer";
  const auto locked = os_->find(account);
  ASSERT_TRUE(std::holds_alternative<KrFailed>(locked));
  EXPECT_EQ(std::get<KrFailed>(locked).error, kLocked);
  EXPECT_TRUE(std::holds_alternative<KrMissing>(os_->find("cloud-token/ffffffff")));
}

TEST_F(OsKeyringTest, TheSecretStoreUsesAnUnlockedKeyring) {
  start_keyring();
  EnvGuard mode(std::string(SecretStore::kModeVar), std::nullopt);
  auto store = SecretStore::open(dir_.path(), os_, kLimit);
  ASSERT_FALSE(store.file_only()) << store.warning().value_or("");
  EXPECT_EQ(store.warning(), std::nullopt);

  ASSERT_TRUE(store.set("device-token", "t0ken"));
  ASSERT_TRUE(store.set("device-token", "t0ken-2"));
  EXPECT_EQ(store.get("device-token"), "t0ken-2");
  EXPECT_EQ(secret_tool_lookup(store.account("device-token")), "t0ken-2");
  store.remove("device-token");
  EXPECT_EQ(store.get("device-token"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "secrets.json"));
}

// A locked keyring still answers the probe (no entry to unlock), refuses the first write, and
// the store falls back to the file with the service's own text.
TEST_F(OsKeyringTest, ALockedKeyringFallsBackAtTheFirstWrite) {
  start_keyring();
  EnvGuard mode(std::string(SecretStore::kModeVar), std::nullopt);
  auto store = SecretStore::open(dir_.path(), os_, kLimit);
  ASSERT_FALSE(store.file_only()) << store.warning().value_or("");
  ASSERT_TRUE(store.set("source-password", "before-the-lock"));
  ASSERT_TRUE(keyring_->lock()) << keyring_->log();

  EXPECT_EQ(store.get("source-password"), std::nullopt) << "a locked entry is no secret";
  ASSERT_TRUE(store.set("device-token", "while-locked"));
  EXPECT_TRUE(store.file_only());
  EXPECT_EQ(store.warning(),
            "keychain write failed (Cannot create an item in a locked collection)" +
                std::string(kFileText));
  EXPECT_EQ(store.get("device-token"), "while-locked");
  EXPECT_EQ(testkit::read_file(dir_ / "secrets.json"),
            "{\n  \"device-token\": \"while-locked\"\n}");
}

TEST_F(OsKeyringTest, AnAbsentSecretServiceFallsBackAtOpen) {
  EnvGuard mode(std::string(SecretStore::kModeVar), std::nullopt);
  testkit::LogCapture logs;
  auto store = SecretStore::open(dir_.path(), os_, kLimit);
  EXPECT_TRUE(store.file_only());
  EXPECT_EQ(store.warning(),
            "keychain unavailable (The name org.freedesktop.secrets was not provided by any "
            ".service files)" +
                std::string(kFileText));
  ASSERT_TRUE(store.set("device-token", "t"));
  EXPECT_EQ(store.get("device-token"), "t");
  EXPECT_TRUE(logs.contains("secrets kept in " + (dir_ / "secrets.json").string()));
}

}  // namespace
}  // namespace korvale::secrets
