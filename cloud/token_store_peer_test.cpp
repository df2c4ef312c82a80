#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "cloud/token_store.hpp"
#include "core/secrets/os_keyring.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/env_guard.hpp"
#include "testing/keyring/gnome_keyring.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::DbusBus;
using testkit::GnomeKeyring;

// GLib keeps the first session-bus connection of the process for good, so every test meets the
// same private bus; each starts its own keyring daemon on it, or none.
struct SessionBus {
  std::expected<std::unique_ptr<DbusBus>, std::string> bus = DbusBus::start();
  std::optional<testkit::EnvGuard> address;
  SessionBus() {
    if (bus) address.emplace("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
  }
};

const SessionBus& session_bus() {
  static const SessionBus session;
  return session;
}

class TokenStorePeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(session_bus().bus) << session_bus().bus.error(); }
  void start_keyring() {
    auto keyring = GnomeKeyring::start(*session_bus().bus->get());
    ASSERT_TRUE(keyring) << keyring.error();
    daemon_ = std::move(*keyring);
  }
  TokenStore store(std::chrono::milliseconds limit = 20s) const {
    return TokenStore::open(dir_.path(), false, std::make_shared<secrets::OsKeyring>(), limit);
  }

  testkit::TempDir dir_;
  std::unique_ptr<GnomeKeyring> daemon_;
};

TEST_F(TokenStorePeerTest, RoundTripUnderTheAccountName) {
  start_keyring();
  const auto s = store();
  EXPECT_EQ(s.lookup(), Kr::missing());
  ASSERT_TRUE(s.set("peer-token-1"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cloud-secrets.json"));
  EXPECT_EQ(s.lookup(), Kr::found("peer-token-1"));
  const auto direct = secrets::OsKeyring().get(s.account());
  ASSERT_TRUE(std::holds_alternative<secrets::KrFound>(direct));
  EXPECT_EQ(std::get<secrets::KrFound>(direct).value, "peer-token-1");
  s.remove();
  EXPECT_EQ(s.lookup(), Kr::missing());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cloud-secrets.json"));
}

// A screen lock locks the keyring; the link must keep its token, not take it for gone.
TEST_F(TokenStorePeerTest, ALockedKeyringIsNoAnswerNeverMissing) {
  start_keyring();
  ASSERT_TRUE(store().set("peer-token-2"));
  ASSERT_TRUE(daemon_->lock()) << daemon_->log();
  EXPECT_EQ(store().lookup(), Kr::no_answer());
}

TEST_F(TokenStorePeerTest, NoSecretServiceIsNoAnswerWithinTheLimit) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(store(3s).lookup(), Kr::no_answer());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace korvale::cloud
