// The facade's start as the desktop program makes it, with the product's own neighbours: the
// Secret Service (gnome-keyring), logind (its mock), PulseAudio and real senders.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/engine/dudezodazoz.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/inhibit/sleep_inhibitor.hpp"
#include "core/secrets/os_keyring.hpp"
#include "core/secrets/secret_store.hpp"
#include "testing/dbus/dbus_bus.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/env_guard.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/files.hpp"
#include "testing/inhibit/logind_mock.hpp"
#include "testing/keyring/gnome_keyring.hpp"
#include "testing/pulse/pulse_server.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/tcp/full_listener.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using Inhibitors = std::vector<testkit::LogindMock::Inhibitor>;

// A passing wait returns as soon as the list matches, so the full limit is spent only by a failing
// one.
constexpr auto kLimit = 30s;

// Waits until logind lists exactly `wanted`; the last list seen.
Inhibitors wait_inhibitors(const testkit::LogindMock& logind, const Inhibitors& wanted) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  for (;;) {
    auto listed = logind.inhibitors();
    EXPECT_TRUE(listed) << listed.error();
    // The wait ends on a failed listing, a match or the deadline. A failed listing returns an
    // empty list, which would equal a wanted empty one, but the expectation above has already
    // failed the test by then. At the deadline the last list goes back, so the caller's comparison
    // prints what logind really held.
    if (!listed || *listed == wanted || std::chrono::steady_clock::now() >= until) {
      return listed.value_or(Inhibitors{});
    }
    std::this_thread::sleep_for(20ms);
  }
}

TEST(FacadeDefaults, TheTokenGoesToTheKeyringAndSleepIsHeldOffWhileOnAir) {
  testkit::TempDir dir;
  // One private bus plays both the session bus (the keyring) and the system bus (logind).
  auto bus = testkit::DbusBus::start();
  ASSERT_TRUE(bus) << bus.error();
  // Both bus variables are set before the engine starts, because a D-Bus client finds its bus
  // through them when it connects.
  testkit::EnvGuard session("DBUS_SESSION_BUS_ADDRESS", (*bus)->address());
  testkit::EnvGuard system("DBUS_SYSTEM_BUS_ADDRESS", (*bus)->address());
  testkit::EnvGuard inhibit_on(std::string(inhibit::SleepInhibitor::kSwitchVar), std::nullopt);
  testkit::EnvGuard store_auto(std::string(secrets::SecretStore::kModeVar), std::nullopt);
  auto keyring = testkit::GnomeKeyring::start(**bus);
  ASSERT_TRUE(keyring) << keyring.error();
  auto logind = testkit::LogindMock::start(**bus);
  ASSERT_TRUE(logind) << logind.error();
  auto pulse = testkit::PulseServer::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE((*pulse)->add_pipe_source("studio-mic", "Studio Mic"));
  ASSERT_TRUE((*pulse)->set_default_source("studio-mic"));
  // PulseAudio clients take their server from this variable, so it has to be set before the engine
  // opens its input.
  testkit::EnvGuard pulse_server("PULSE_SERVER", (*pulse)->server());

  // The stream server never answers: the senders keep trying, which is on air all the same.
  testkit::FullListener stream_server;
  auto service = testkit::FakeService::start();
  testkit::ServiceConfig config;
  // Points the first target of the served configuration at the listener, before the login that
  // leads the engine to fetch it.
  config.targets.front().port = stream_server.port();
  service->radio().set_config(config);

  auto options = testkit::engine_options(dir.path());
  options.backend_url = service->url();
  auto started = Dudezodazoz::start(options);
  ASSERT_TRUE(started) << api::to_string(started.error());
  auto& engine = *started;
  // The facade's awaitables are driven by a runtime of the caller's own, while the test thread
  // blocks for the result.
  auto caller = runtime::testkit::make_runtime("test-caller", 1);
  const auto in = runtime::testkit::await_on(
      caller.handle(), engine.login(std::string(testkit::RadioModel::kUser),
                                    std::string(testkit::RadioModel::kPassword), std::nullopt));
  ASSERT_TRUE(in) << api::to_string(in.error());
  const auto* logged_in = std::get_if<api::LoginOutcome::LoggedIn>(&in->outcome);
  ASSERT_TRUE(logged_in);
  const auto token = service->radio().token_of(logged_in->device_id);
  ASSERT_TRUE(token);

  secrets::OsKeyring os_keyring;
  // The account joins the token's key and a hash of the data directory with a slash, so the lookup
  // asks for the entry of this scratch directory and not for one of another directory.
  const auto account =
      std::string(kDeviceTokenKey) + "/" + secrets::SecretStore::data_dir_hash(dir.path());
  const auto stored = os_keyring.get(account);
  const auto* found = std::get_if<secrets::KrFound>(&stored);
  ASSERT_TRUE(found) << "the token is not in the keyring";
  EXPECT_EQ(found->value, *token);
  const auto secrets_file = dir / std::string(kSecretsFileName);
  // Having no secrets file is fine, and so is a file with other content; the rule is only that the
  // token does not stand in it as plain text.
  if (std::filesystem::exists(secrets_file)) {
    EXPECT_EQ(testkit::read_file(secrets_file).find(*token), std::string::npos);
  }
  EXPECT_TRUE(engine.snapshot().warnings.empty()) << "no \"secrets_file\" warning";

  // Shows that a login alone holds no inhibitor, so the one seen after going on air comes from
  // that step.
  EXPECT_EQ(wait_inhibitors(**logind, {}), Inhibitors{});
  const auto on_air = runtime::testkit::await_on(caller.handle(), engine.go_on_air());
  ASSERT_TRUE(on_air) << api::to_string(on_air.error());
  // The whole list is compared, so a second inhibitor beside this one would fail the test as well.
  const Inhibitors ours{{"sleep:idle", "Korvale Dudezodazoz", "Broadcasting live", "block"}};
  EXPECT_EQ(wait_inhibitors(**logind, ours), ours);

  engine.shutdown();
  EXPECT_EQ(wait_inhibitors(**logind, {}), Inhibitors{}) << "shutdown lets the system sleep";
}

}  // namespace
}  // namespace korvale::engine
