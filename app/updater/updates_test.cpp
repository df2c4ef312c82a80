/*
 * Drives the update check and install against a real engine, a local fake web host and an
 * installer that records what it is given. The fixture publishes a signed manifest and package,
 * and the tests compare the answers as the JSON text the page would receive. Tests that need a
 * particular moment hold the package reply, act while the download is waiting, then release it.
 * After a failure they look at what is left behind: the installing flag, the pending release and
 * the engine's reservation.
 */
#include "app/updater/updates.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/base/command_error.hpp"
#include "core/net/tls_context.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_web/fake_web_host.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/signing/signing_key.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::updater {
namespace {

using engine::Dudezodazoz;
using testkit::Delivery;
using testkit::ScriptedReply;

constexpr std::string_view kManifest = "/broadcaster/latest.json";
constexpr std::string_view kPackage = "/broadcaster/korvale";
// These are whole answers, compared as text, so a change to the wording or the key order of an
// error fails the tests.
constexpr const char* kStarting =
    R"({"code":"core_unavailable","detail":"the audio core is still starting"})";
constexpr const char* kOnAir =
    R"({"code":"update_while_on_air","detail":"updates are never installed while on air"})";
constexpr const char* kInProgress =
    R"({"code":"update_in_progress","detail":"an update is already being installed"})";
constexpr const char* kNotFound =
    R"({"code":"update_not_found","detail":"check for updates first"})";

ScriptedReply json_reply(std::string body, int status = 200) {
  return ScriptedReply(status, std::move(body));
}
ScriptedReply package_reply(std::string bytes) {
  return ScriptedReply(200, std::move(bytes)).typed("application/octet-stream");
}

// Keeps a copy of the bytes from each successful install, which lets a test prove both what was
// installed and that nothing was. Setting `fail` makes it answer with that error and record
// nothing.
struct FakeInstaller : Installer {
  std::mutex mutex;
  std::vector<std::string> installed;
  std::optional<std::string> fail;
  std::expected<void, std::string> install(const UpdateRecord&, std::string_view bytes) override {
    std::lock_guard lock(mutex);
    if (fail) return std::unexpected(*fail);
    installed.emplace_back(bytes);
    return {};
  }
};

struct UpdatesFixture : ::testing::Test {
  testkit::TempDir dir;
  testkit::EngineFakes fakes = testkit::make_engine_fakes();
  std::shared_ptr<Shell> shell = test::make_shell(std::make_shared<test::RecordingEmitter>(),
                                                  testkit::engine_options(dir.path()));
  std::unique_ptr<testkit::FakeWebHost> host = testkit::FakeWebHost::start();
  testkit::SigningKey key;
  // The size is 200 * 1024 + 13 = 204813 bytes, which is over the 64 KiB limit and under the 1 MiB
  // limit used by the download tests.
  std::string package = std::string(200 * 1024, 'k') + "version 0.5.0";
  std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
  std::atomic<int> restarts{0};
  // Copied into the configuration whenever an updater is made, so a change made by a test applies
  // from the next check on.
  UpdateLimits limits;
  std::shared_ptr<Updates> updates;
  runtime::Runtime caller = runtime::testkit::make_runtime("test-caller", 1);

  // Runs after the members are initialised, so the installer already exists when it is passed on.
  UpdatesFixture() { updates = make_updates(installer); }
  // The answers as the page receives them.
  commands::Answer check() { return commands::written(updates->check_update_now()); }
  commands::Answer install() { return commands::written(updates->install_update_now(*shell)); }
  ~UpdatesFixture() override {
    // Stops the engine if the test started one; with an error or no engine in the cell there is
    // nothing to shut down.
    if (auto core = shell->core()) core->shutdown();
  }

  std::shared_ptr<Updates> make_updates(std::shared_ptr<Installer> with) {
    Updates::Deps deps;
    // Captures the fixture and runs at every check, not once, so it picks up the current host, key
    // and limits.
    deps.make_updater = [this] {
      UpdaterConfig c;
      c.endpoints = {host->url(kManifest)};
      c.pubkey = key.public_key();
      c.current_version = "0.4.0";
      c.target = "linux";
      c.arch = "x86_64";
      c.bundle_type = "unknown";
      c.user_agent = "test";
      c.tls = net::TlsContext::create(std::nullopt).value().http_config();
      // The fake host is reached over plain HTTP on the loopback interface, which the updater has
      // to be told to accept.
      c.allow_loopback_http = true;
      c.limits = limits;
      return Updater::create(std::move(c));
    };
    deps.installer = std::move(with);
    deps.restart = [this] { ++restarts; };
    return std::make_shared<Updates>(std::move(deps));
  }

  // `version` goes into the manifest and `signed_for` into the signature's text. They are separate
  // so that a test can publish a package whose signature names another version.
  void publish(std::string_view version, std::string_view signed_for) {
    host->on(
        kManifest,
        json_reply(fmt::format(
            R"({{"version":"{}","notes":"fixes","pub_date":"2025-03-01T09:05:00Z","url":"{}","signature":"{}"}})",
            version, host->url(kPackage), key.sign(package, signed_for))));
    host->on(kPackage, package_reply(package));
  }
  Dudezodazoz start_engine() {
    auto engine = Dudezodazoz::start(testkit::engine_options(dir.path()), fakes.deps());
    EXPECT_TRUE(engine);
    // The shell gets the engine too, because the install looks it up there; until this call the
    // install answers that the core is still starting.
    shell->set_engine(*engine);
    return *engine;
  }
  // A failed ASSERT in here leaves only this helper, not the calling test, which would carry on
  // with an engine that is off air.
  void go_on_air(Dudezodazoz& engine) {
    ASSERT_TRUE(engine.set_mode(api::Mode::Standalone));
    api::ServerProfile profile{.name = "ice",
                               .kind = api::ServerKind::Icecast,
                               .host = "127.0.0.1",
                               .port = 8000,
                               .mount = "/live",
                               .bitrate = 128};
    ASSERT_TRUE(engine.save_profile(profile, std::string("pw")));
    auto went = runtime::testkit::await_on(caller.handle(), engine.go_on_air());
    ASSERT_TRUE(went) << api::to_string(went.error());
    ASSERT_TRUE(engine.busy());
  }
  // No reservation is held when one can be taken now (and it is released again).
  static bool reservable(const Dudezodazoz& engine) {
    // The guard is a temporary and is destroyed at the end of this statement, so asking the
    // question doesn't leave the engine reserved.
    return engine.reserve_maintenance().has_value();
  }
};

TEST_F(UpdatesFixture, CheckKeepsTheReleaseAndInstallRestartsWithTheVerifiedBytes) {
  auto engine = start_engine();
  // The manifest's version has a leading "v", and the answer below shows it as plain "0.5.0".
  publish("v0.5.0", "timestamp:1\tversion:0.5.0");
  testkit::LogCapture logs;

  EXPECT_EQ(
      check(),
      R"({"version":"0.5.0","currentVersion":"0.4.0","notes":"fixes","date":"2025-03-01 9:05:00.0 +00:00:00"})");
  EXPECT_TRUE(logs.contains(log::Level::info, "update available: 0.4.0 -> 0.5.0"));
  EXPECT_TRUE(updates->has_pending());

  EXPECT_EQ(install(), "null");
  // The recorded bytes equal the published package, so the later release of the download buffer
  // came after the installer had used it.
  EXPECT_EQ(installer->installed, std::vector{package});
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(shell->quitting);
  EXPECT_EQ(shell->exit_mode.load(), ExitMode::restart);
  EXPECT_FALSE(shell->update_installing);
  EXPECT_FALSE(updates->has_pending());
  EXPECT_TRUE(logs.contains(log::Level::info, "downloading update 0.5.0"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "installing update 0.5.0 (the app restarts)"));
  // The engine stays reserved until the process ends.
  EXPECT_EQ(engine.reserve_maintenance().error().code(), api::CoreError::Code::Maintenance);
}

// Follows the order of the checks in the install: engine missing, engine busy, install already
// running, nothing pending. Each step removes one obstacle or adds one that is tested earlier.
TEST_F(UpdatesFixture, RefusalsComeInOrder) {
  EXPECT_EQ(install().error(), kStarting);
  auto engine = start_engine();
  EXPECT_EQ(install().error(), kNotFound);
  EXPECT_FALSE(shell->update_installing);

  // Setting the flag by hand stands in for another install. The refused call must not clear it, or
  // a third call could start alongside the first.
  shell->update_installing = true;
  EXPECT_EQ(install().error(), kInProgress);
  EXPECT_TRUE(shell->update_installing) << "the flag belongs to the install that set it";
  shell->update_installing = false;

  go_on_air(engine);
  // Nothing is pending here either, so this answer shows that the busy test comes before the look
  // at the slot.
  EXPECT_EQ(install().error(), kOnAir);
  EXPECT_FALSE(shell->update_installing);
  engine.local_stop();
}

TEST_F(UpdatesFixture, FailedStartIsAnsweredAsStored) {
  const std::string stored = R"({"code":"storage","detail":"locked"})";
  shell->set_engine(shell_error("storage", "locked"));
  EXPECT_EQ(install().error(), stored);
  // With an error in the cell there is no core to ask for its role, so `busy_error` falls through
  // to the transition answer.
  EXPECT_EQ(
      to_json(busy_error(*shell)),
      R"({"code":"update_while_transition","detail":"a handover involving this device is in progress"})");
}

TEST_F(UpdatesFixture, FailedDownloadDropsTheReleaseAndTakesNoReservation) {
  auto engine = start_engine();
  // The manifest offers 0.5.0 but the signature names 0.6.0. The check still succeeds, as the
  // mismatch comes to light only at the download.
  publish("0.5.0", "version:0.6.0");
  ASSERT_TRUE(check());
  const auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(
      R"({"code":"update_download_failed","detail":"The update was signed for version 0.6.0)"))
      << answer.error();
  EXPECT_FALSE(shell->update_installing);
  EXPECT_TRUE(reservable(engine));
  EXPECT_TRUE(installer->installed.empty());
  // The first attempt took the release out of the slot, so trying again without a check finds
  // nothing.
  EXPECT_EQ(install().error(), kNotFound);
}

TEST_F(UpdatesFixture, OversizedAndStalledDownloadsEndInTheFailurePath) {
  auto engine = start_engine();
  limits.package.stall_time = std::chrono::seconds(1);
  struct Case {
    Delivery delivery;
    std::size_t max_body;
    std::string detail;
  };
  // The first two cases exceed 65536 bytes with a package of 204813. The stalled one allows 1 MiB,
  // more than the whole package, so only the stall time can end it.
  const Case cases[] = {
      {Delivery::whole, 64 * 1024, "download failed: reply body larger than 65536 bytes"},
      {Delivery::chunked, 64 * 1024, "download failed: reply body larger than 65536 bytes"},
      {Delivery::stalled, 1024 * 1024,
       "download failed: the transfer stalled (less than 1024 bytes/s for 1 s)"},
  };
  for (const auto& c : cases) {
    // Has to be set before the check below, since the updater made there also does the download.
    limits.package.max_body = c.max_body;
    publish("0.5.0", "version:0.5.0");
    // Replaces the package reply that `publish` has just set, so it must come after that call.
    host->on(kPackage, package_reply(package).cut(1024), c.delivery);
    // Needed on every pass, because the failed install of the pass before emptied the slot.
    ASSERT_TRUE(check());
    EXPECT_EQ(install().error(), shell_error_json("update_download_failed", c.detail));
    EXPECT_FALSE(shell->update_installing);
    EXPECT_TRUE(reservable(engine));
  }
  EXPECT_TRUE(installer->installed.empty());
}

TEST_F(UpdatesFixture, CheckFindingNothingEmptiesTheSlot) {
  start_engine();
  publish("0.5.0", "version:0.5.0");
  ASSERT_TRUE(check().value().starts_with(R"({"version":"0.5.0",)"));
  // 0.4.0 is the version the fixture claims to run, so this manifest offers nothing newer and the
  // release found before must go.
  publish("0.4.0", "version:0.4.0");
  EXPECT_EQ(check(), "null");
  EXPECT_EQ(install().error(), kNotFound);

  testkit::LogCapture logs;
  host->on(kManifest, json_reply("", 500));
  EXPECT_EQ(
      check().error(),
      R"({"code":"update_check_failed","detail":"could not fetch a valid release JSON from the remote"})");
  EXPECT_TRUE(logs.contains(
      "update check failed: {\"code\":\"update_check_failed\",\"detail\":\"could not fetch"));
}

TEST_F(UpdatesFixture, SecondInstallDuringTheDownloadIsRefused) {
  start_engine();
  publish("0.5.0", "version:0.5.0");
  ASSERT_TRUE(check());
  host->hold(kPackage);
  auto first = std::async(std::launch::async, [&] { return install(); });
  // Waiting until the request is held proves that the first install has set the flag and taken the
  // release. Without it the second call could win the race.
  ASSERT_TRUE(host->wait_held(kPackage, 1));
  EXPECT_EQ(install().error(), kInProgress);
  EXPECT_TRUE(shell->update_installing);
  host->release(kPackage);
  EXPECT_EQ(first.get(), "null");
  EXPECT_EQ(installer->installed.size(), 1u);
}

// The engine is off air when the install starts and on air when the download ends, so the refusal
// has to come from the attempt to reserve it.
TEST_F(UpdatesFixture, GoingOnAirDuringTheDownloadWins) {
  auto engine = start_engine();
  publish("0.5.0", "version:0.5.0");
  ASSERT_TRUE(check());
  host->hold(kPackage);
  auto installing = std::async(std::launch::async, [&] { return install(); });
  ASSERT_TRUE(host->wait_held(kPackage, 1));
  go_on_air(engine);
  host->release(kPackage);
  EXPECT_EQ(installing.get().error(), kOnAir);
  EXPECT_FALSE(shell->update_installing);
  EXPECT_TRUE(installer->installed.empty());
  EXPECT_EQ(restarts, 0);
  engine.local_stop();
  // Stopping isn't necessarily finished when `local_stop` returns, so the test waits for the
  // engine to become idle before it tries a reservation.
  EXPECT_TRUE(testkit::eventually([&] { return !engine.busy(); }));
  EXPECT_TRUE(reservable(engine)) << "no reservation was left behind";
}

TEST_F(UpdatesFixture, PackageManagedCopyIsNeverReplaced) {
  auto engine = start_engine();
  const auto program = dir / "korvale";
  testkit::write_file(program, "old program");
  // A new `Updates` has an empty slot of its own, so the check below must come after this line.
  updates = make_updates(std::make_shared<ExecutableInstaller>("deb", program));
  publish("0.5.0", "version:0.5.0");
  ASSERT_TRUE(check());
  EXPECT_EQ(
      install().error(),
      R"({"code":"update_install_failed","detail":"this installation is managed by the system package manager; install version 0.5.0 with it"})");
  EXPECT_EQ(testkit::read_file(program), "old program");
  // The installer refuses after the engine was reserved but before the shutdown values are stored,
  // so the flag, `quitting` and the restart count must look as if no install had run.
  EXPECT_FALSE(shell->update_installing);
  EXPECT_FALSE(shell->quitting);
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(reservable(engine)) << "the reservation was released";
}

TEST_F(UpdatesFixture, TaskBodiesRunOnThePool) {
  start_engine();
  publish("0.5.0", "version:0.5.0");
  // Goes through the coroutines instead of the blocking calls, which also covers passing the
  // shared pointers to the pool.
  auto checked = runtime::testkit::await_on(shell->tasks(), Updates::check_update(updates, shell));
  ASSERT_TRUE(checked);
  auto installed = commands::written(
      runtime::testkit::await_on(shell->tasks(), Updates::install_update(updates, shell)));
  EXPECT_EQ(installed, "null") << (installed ? "" : installed.error());
}

}  // namespace
}  // namespace korvale::app::updater
