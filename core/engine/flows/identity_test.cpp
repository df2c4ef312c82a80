/*
 * Runs the login, logout and identity replacement flows of a real engine against a fake service
 * and checks where an identity lives: the state in memory, the saved "state.json" and the keyring.
 * The fixture writes a saved state, starts an engine on it, then runs each flow as an engine task
 * and blocks until it ends, so a test can read the results straight after the call. The service
 * has to exist before the engine, because its address goes into the engine's options. Tests that
 * need a passive engine or a keyring that fails build a test core directly instead.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "core/engine/flows/login.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using api::LoginOutcome;
using Code = CoreError::Code;
using testkit::FakeService;
using testkit::RadioModel;
using testkit::ScriptedReply;
using namespace std::chrono_literals;

// The user's own settings, which no identity change touches.
state::PersistedState with_local_settings(std::optional<api::Mode> mode) {
  // Two groups of fields are mixed here: the identity's own (device, radio, configuration, pending
  // channel, role revisions), which a login or logout must clear, and the local ones from the gain
  // on, which must survive. All differ from an empty state, so a field wrongly cleared or wrongly
  // kept shows up.
  state::PersistedState s;
  s.device_id = "old-device";
  s.radio = api::RadioRef{"old", "Old"};
  // An empty configuration is enough, since the check later asks only whether one is present.
  s.config = backend::DeviceConfig{};
  s.channel_pending = "news";
  s.role_state.desired_rev = 7;
  s.role_state.applied_rev = 7;
  s.gain_db = 4.5f;
  s.input_device = "mic-2";
  s.manual_title = "Morning";
  s.nowplaying_file = "/var/empty/np.txt";
  s.loudness.enabled = true;
  s.mode = mode;
  api::ServerProfile p;
  p.id = "p1";
  p.name = "Home";
  s.profiles = {p};
  return s;
}

// Takes the expected values from with_local_settings, so a setting added there needs a comparison
// here too. The mode is left out because a login may set it; callers compare it themselves.
void expect_local_settings_kept(const state::PersistedState& s) {
  const auto old = with_local_settings(std::nullopt);
  EXPECT_EQ(s.gain_db, old.gain_db);
  EXPECT_EQ(s.input_device, old.input_device);
  EXPECT_EQ(s.manual_title, old.manual_title);
  EXPECT_EQ(s.nowplaying_file, old.nowplaying_file);
  EXPECT_EQ(s.loudness, old.loudness);
  EXPECT_EQ(s.profiles, old.profiles);
  EXPECT_FALSE(s.config);
  EXPECT_FALSE(s.channel_pending);
  EXPECT_EQ(s.role_state.role, api::Role::Standby);
  EXPECT_EQ(s.role_state.applied_rev, 0u);
}

// Reads the raw bytes of the file. One that cannot be opened gives an empty string, in which no
// search finds anything.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An engine with its runtime, logged out, against the fake service (which knows "dj").
class Identity : public ::testing::Test {
 protected:
  void SetUp() override { service_ = FakeService::start(); }
  // Without a configuration to fetch the identity stays as the login left it.
  void TearDown() override {
    // The engine is null here when a test has already shut it down and dropped it, as the loop
    // over the modes does.
    if (core_) core_->shutdown();
  }

  // Puts the saved state on disk first and then starts the engine, so the engine loads it as it
  // would after a restart. It returns void because the ASSERT macros need that.
  void start(const state::PersistedState& saved = {}) {
    auto bytes = saved.to_bytes();
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(state::PersistedState::write(dir_.path(), *bytes));
    auto options = testkit::engine_options(dir_.path());
    options.backend_url = service_->url();
    auto started = Core::start(options, false, fakes_.deps());
    ASSERT_TRUE(started) << to_string(started.error());
    core_ = *started;
  }

  // The answer has two layers: the outer one says whether the task ran to its end, the inner one
  // is the flow's own result. A lost task is folded into Code::Other, so tests handle a single
  // expected. Without a radio the flow gets nullopt.
  std::expected<LoginOutcome, CoreError> login(std::string user, std::string password,
                                               std::optional<std::string> radio = std::nullopt) {
    auto answer =
        core_->start_task(&flows::login, std::move(user), std::move(password), std::move(radio))
            .wait_blocking();
    if (!answer) return std::unexpected(CoreError(Code::Other, answer.error().message()));
    return *answer;
  }
  std::expected<void, CoreError> logout() {
    auto answer = core_->start_task(&flows::logout).wait_blocking();
    if (!answer) return std::unexpected(CoreError(Code::Other, answer.error().message()));
    return *answer;
  }
  // Asks the engine's store only for the account name and then looks into the fake keyring itself,
  // so the result is what was really stored and not what the engine believes.
  std::optional<std::string> secret(std::string_view key) {
    const auto account = core_->secrets().with(
        [&](secrets::SecretStore& store) { return store.account(std::string(key)); });
    return fakes_.keyring->stored(account);
  }
  // What "state.json" holds now.
  state::PersistedState saved() { return state::PersistedState::load(dir_.path()); }

  // Members are destroyed in reverse order, so the fixture lets go of the engine before the
  // service, the fakes and the directory that it works with.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::unique_ptr<FakeService> service_;
  std::shared_ptr<Core> core_;
};

// One engine serves all cases, so each case is judged against the request count and token found at
// its start. The cases after "trimmed name" run while logged in and so also show that a failed
// login keeps the existing token.
TEST_F(Identity, LoginTrimsTheNameOnlyAndJudgesTheReply) {
  struct Case {
    std::string name;
    std::string user;
    std::string password;
    std::optional<std::string> reply;  // scripted "login/" body (200); none: the radio model
    // Used only together with a scripted reply.
    int status;
    std::optional<Code> error;  // none: logged in
    std::string detail;
    bool sent;
  };
  // The radio model's cases first: a scripted reply stays for the rest of the test.
  const Case cases[] = {
      {"blank name",
       " \t\u3000",
       "dj-password",
       {},
       200,
       Code::InvalidInput,
       "username and password are required",
       false},
      {"empty password",
       "dj",
       "",
       {},
       200,
       Code::InvalidInput,
       "username and password are required",
       false},
      {"blank password is a password", "dj", "   ", {}, 200, Code::InvalidCredentials, "", true},
      {"trimmed name",
       "\u00a0 dj \n",
       std::string(RadioModel::kPassword),
       {},
       200,
       std::nullopt,
       "",
       true},
      {"401 of any code", "dj", "x", R"({"code":"device_revoked"})", 401, Code::InvalidCredentials,
       "", true},
      {"401 without a body", "dj", "x", "", 401, Code::InvalidCredentials, "", true},
      {"radio required", "dj", "x", R"({"code":"radio_required"})", 400, Code::RadioRequired, "",
       true},
      {"reply without radio", "dj", "x", R"({"device_id":"d","token":"t"})", 200, Code::Backend,
       "unexpected reply: login reply without device_id/token/radio", true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The request list grows over the whole test. The first two cases leave it at 0, "blank
    // password" takes it to 1 and "trimmed name" to 2, hence the comparison with the count before
    // the call.
    const auto before = service_->requests("login/").size();
    const auto token = core_->with_state([](const State& s) { return s.token; });
    if (c.reply) service_->on_api("login/", ScriptedReply(c.status, *c.reply));
    const auto outcome = login(c.user, c.password);
    const auto sent = service_->requests("login/");
    ASSERT_EQ(sent.size(), before + (c.sent ? 1 : 0));
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().code(), *c.error);
      if (!c.detail.empty()) {
        EXPECT_EQ(outcome.error().detail(), c.detail);
      }
      // Compared with the earlier token and not with none, because an earlier case may have logged
      // in.
      EXPECT_EQ(core_->with_state([](const State& s) { return s.token; }), token);
      if (c.sent) {
        // Three blanks must arrive as three blanks. The password is pasted into the JSON text as
        // it is, so a case password must not contain characters that JSON escapes.
        EXPECT_NE(sent.back().body.find(fmt::format(R"("password":"{}")", c.password)),
                  std::string::npos)
            << "sent unchanged";
      }
      continue;
    }
    ASSERT_TRUE(outcome) << to_string(outcome.error());
    const auto& in = std::get<LoginOutcome::LoggedIn>(outcome->outcome);
    EXPECT_EQ(in.device_id, "device-1");
    // The name was typed with a no-break space, blanks and a newline around it and must arrive as
    // plain "dj". The search also fixes the order of the two keys.
    EXPECT_NE(sent.back().body.find(R"({"username":"dj","password":"dj-password",)"),
              std::string::npos);
    EXPECT_EQ(sent.back().body.find("radio"), std::string::npos) << "no radio named: no key";
    EXPECT_NE(
        sent.back().body.find(fmt::format(R"("app_version":"{}")", core_->options().app_version)),
        std::string::npos);
  }
}

TEST_F(Identity, ScriptedRepliesThatFailLeaveTheIdentity) {
  start();
  // This reply offers a choice of radios and a complete identity at once. The choice has to win,
  // and nothing of the identity may be adopted.
  service_->on_api("login/", ScriptedReply(200, R"({"choose_radio":[{"codename":"a","name":"A"}],
                                          "device_id":"d","token":"t",
                                          "radio":{"codename":"a","name":"A"}})"));
  const auto chosen = login("dj", "pw");
  ASSERT_TRUE(chosen);
  const auto& radios = std::get<LoginOutcome::ChooseRadio>(chosen->outcome).radios;
  ASSERT_EQ(radios.size(), 1u);
  EXPECT_EQ(radios[0].codename, "a");
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.token);
    EXPECT_FALSE(s.persisted.device_id);
    // The generation goes up by one with each login and each logout that takes effect, so 0 means
    // that the identity was never changed.
    EXPECT_EQ(s.login_generation, 0u);
    EXPECT_TRUE(s.backend.reachable);
  });
}

TEST_F(Identity, ChoosingARadioLogsInToTheChosenOne) {
  start();
  // With two radios on the account, a login that names none is answered with the list. The second
  // login repeats the credentials and adds the codename.
  service_->radio().set_radios({{"radio-1", "Radio One"}, {"radio-2", "Radio Two"}});
  const auto asked = login("dj", std::string(RadioModel::kPassword));
  ASSERT_TRUE(asked);
  ASSERT_EQ(std::get<LoginOutcome::ChooseRadio>(asked->outcome).radios.size(), 2u);
  const auto in = login("dj", std::string(RadioModel::kPassword), "radio-2");
  ASSERT_TRUE(in) << to_string(in.error());
  EXPECT_EQ(std::get<LoginOutcome::LoggedIn>(in->outcome).radio.codename, "radio-2");
  EXPECT_NE(service_->requests("login/").back().body.find(R"("radio":"radio-2")"),
            std::string::npos);
}

TEST_F(Identity, ATransportFailureMarksTheServiceUnreachable) {
  // The engine starts while the service still exists, because start() reads the address from it.
  start();
  service_.reset();  // nothing listens at the engine's service address any more
  const auto outcome = login("dj", std::string(RadioModel::kPassword));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code(), Code::BackendUnreachable);
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.backend.reachable);
    EXPECT_TRUE(s.backend.unreachable_since);
    EXPECT_FALSE(s.token);
  });
}

TEST_F(Identity, LoginAndLogoutKeepTheLocalSettingsAndClearTheRest) {
  struct Case {
    std::optional<api::Mode> mode;
    api::Mode after_login;
  };
  // A login picks cloud mode only when no mode was saved; a saved standalone mode stays.
  const Case cases[] = {{std::nullopt, api::Mode::Korvale},
                        {api::Mode::Standalone, api::Mode::Standalone},
                        {api::Mode::Korvale, api::Mode::Korvale}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode ? static_cast<int>(*c.mode) : -1);
    auto before = with_local_settings(c.mode);
    before.backend_url = service_->url();  // a login of another service would not be loaded
    start(before);
    // Checked before the login, so that a file which was not loaded is not mistaken for settings
    // lost by the login.
    ASSERT_EQ(saved().gain_db, 4.5f) << "the saved settings were loaded";
    // With no configuration to fetch, the saved configuration and the source password must both be
    // absent after the login, which shows that the old ones were dropped and not replaced.
    service_->radio().clear_config();
    // Leftovers of the previous identity, planted in memory so that the login has something to
    // clear.
    core_->with_state([](State& s) {
      s.update_required = true;
      s.backend.revoked = true;
      s.programme = "Talk";
      s.last_error = CoreError(Code::NoStreams);
      s.config_error = CoreError(Code::NoConfig);
    });
    ASSERT_TRUE(login("dj", std::string(RadioModel::kPassword)));
    auto after = saved();
    expect_local_settings_kept(after);
    EXPECT_EQ(after.backend_url, service_->url());
    EXPECT_EQ(after.device_id, "device-1");
    EXPECT_EQ(after.radio, (api::RadioRef{"radio-1", "Radio One"}));
    EXPECT_EQ(after.mode, c.after_login);
    core_->with_state([&](const State& s) {
      EXPECT_EQ(s.token, service_->radio().token_of("device-1"));
      EXPECT_EQ(s.login_generation, 1u);
      EXPECT_FALSE(s.update_required);
      EXPECT_FALSE(s.backend.revoked);
      EXPECT_FALSE(s.programme);
      EXPECT_FALSE(s.last_error);
      EXPECT_TRUE(s.config_due) << "the fake serves no configuration";
      EXPECT_FALSE(s.source_password);
    });
    // Memory and keyring must hold the same token, or a restart would come up with another
    // identity.
    EXPECT_EQ(secret(kDeviceTokenKey), service_->radio().token_of("device-1"));

    ASSERT_TRUE(logout());
    // The earlier copy is a snapshot from before the logout, so the file is loaded again.
    after = saved();
    expect_local_settings_kept(after);
    EXPECT_FALSE(after.backend_url);
    EXPECT_FALSE(after.device_id);
    EXPECT_FALSE(after.radio);
    EXPECT_EQ(after.mode, c.after_login) << "logout keeps the mode";
    core_->with_state([](const State& s) {
      EXPECT_FALSE(s.token);
      EXPECT_FALSE(s.source_password);
      // One step for the login and one for the logout.
      EXPECT_EQ(s.login_generation, 2u);
    });
    EXPECT_FALSE(secret(kDeviceTokenKey));
    EXPECT_FALSE(secret(kSourcePasswordKey));
    EXPECT_EQ(service_->requests("logout/").size(), 1u);
    // The next round writes its own "state.json" into the same directory, so this engine has to be
    // gone first. A new service then starts with an empty request list, which the count of one
    // logout above relies on.
    core_->shutdown();
    core_.reset();
    service_ = FakeService::start();
  }
}

TEST_F(Identity, LogoutGoesThroughWhateverTheServiceSays) {
  start();
  testkit::LogCapture logs;
  ASSERT_TRUE(login("dj", std::string(RadioModel::kPassword)));
  // The HTTP error is only logged as a warning; the local logout still goes through.
  service_->fail_next("logout/", FakeService::Failure::Status500);
  ASSERT_TRUE(logout());
  EXPECT_TRUE(logs.contains(log::Level::warn, "logout: HTTP 500"));
  EXPECT_FALSE(core_->with_state([](const State& s) { return s.token; }));

  // Without a token nothing is sent.
  ASSERT_TRUE(logout());
  // The single request is the one that failed with 500.
  EXPECT_EQ(service_->requests("logout/").size(), 1u);

  ASSERT_TRUE(login("dj", std::string(RadioModel::kPassword)));
  service_.reset();
  ASSERT_TRUE(logout());
  // One line for each of the three logouts, including the one without a token.
  EXPECT_EQ(logs.count("logged out"), 3u);
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.token);
    // The local logout stands, and the last error tells the user that the token could not be
    // revoked.
    EXPECT_EQ(s.last_error,
              CoreError(Code::BackendUnreachable,
                        "logged out locally; Korvale was unreachable to revoke the token"));
  });
}

TEST_F(Identity, BusyDevicesRefuseAndAGoOnAirInFlightStopsALogout) {
  start();
  ASSERT_TRUE(login("dj", std::string(RadioModel::kPassword)));
  // The heartbeat reports on its own meanwhile; only the identity requests count here.
  const auto identity_requests = [&] {
    return service_->requests("login/").size() + service_->requests("logout/").size();
  };
  // The role and flags are set directly in the state below, so no request of these tests' own
  // should be added to this count.
  const auto sent = identity_requests();
  core_->with_state([](State& s) { s.persisted.role_state.role = api::Role::OnAir; });
  // The password is wrong on purpose: OnAir instead of InvalidCredentials shows that the refusal
  // comes before the service is asked.
  EXPECT_EQ(login("dj", "pw").error(), CoreError(Code::OnAir));
  EXPECT_EQ(logout().error(), CoreError(Code::OnAir));
  // Called directly, because the replacement has to refuse on its own and not rely on the check in
  // login.
  EXPECT_EQ(flows::replace_identity(*core_, "d", "t", {"r", "R"}).error(), CoreError(Code::OnAir));

  // The role says standby here, so only the standalone flag can cause the refusal.
  core_->with_state([](State& s) {
    s.persisted.role_state.role = api::Role::Standby;
    s.persisted.mode = api::Mode::Standalone;
    s.persisted.standalone.on_air = true;
  });
  EXPECT_EQ(logout().error(), CoreError(Code::OnAir));

  // Nothing is on air any more, but a request to go on air is still running, and that alone must
  // stop the logout.
  core_->with_state([](State& s) {
    s.persisted.standalone.on_air = false;
    s.go_on_air_inflight = 1;
  });
  EXPECT_EQ(logout().error(), CoreError(Code::OnAir));
  EXPECT_EQ(identity_requests(), sent) << "nothing was sent";
  EXPECT_TRUE(core_->with_state([](const State& s) { return s.token; }));
}

TEST_F(Identity, ALogoutOvertakenByGoingOnAirStillLogsOut) {
  start();
  ASSERT_TRUE(login("dj", std::string(RadioModel::kPassword)));
  service_->hold("logout/");
  auto out = core_->start_task(&flows::logout);
  // The logout must already be waiting for the service before the role changes; set any earlier,
  // the role could make it refuse with OnAir at the start.
  ASSERT_TRUE(service_->wait_held("logout/", 1));
  core_->with_state([](State& s) { s.persisted.role_state.role = api::Role::OnAir; });
  // Set up before the release, since the warning is logged once the held request returns.
  testkit::LogCapture logs;
  service_->release("logout/");
  ASSERT_TRUE(*out.wait_blocking());
  EXPECT_TRUE(logs.contains(log::Level::warn, "went on air during the logout"));
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.token);
    // Without an identity the device cannot stay on air, so the logout also takes the role back.
    EXPECT_EQ(s.persisted.role_state.role, api::Role::Standby);
  });
}

// A login says which radio and device it is and wakes the heartbeat to report at once; a passive
// engine has no heartbeat to wake.
TEST(LoginWake, ALoginLogsTheDeviceOnStandbyAndWakesTheHeartbeat) {
  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "running");
    auto service = FakeService::start();
    service->radio().set_config(testkit::ServiceConfig{});
    testkit::TempDir dir;
    // The runtime is needed to run the login as a task. The zero wait that follows uses up a
    // wake-up still pending, so the one checked at the end can only come from after that point.
    auto t = testkit::make_test_core({}, {.passive = passive,
                                          .data_dir = dir.path(),
                                          .backend_url = service->url(),
                                          .runtime = true});
    (void)t.wake->sleep_or_wake_blocking(0ms);
    testkit::LogCapture logs;
    auto answer = t.core
                      ->start_task(&flows::login, std::string(RadioModel::kUser),
                                   std::string(RadioModel::kPassword), std::nullopt)
                      .wait_blocking();
    // Checks both layers: the task finished, and the login in it succeeded.
    ASSERT_TRUE(answer && *answer);
    const auto* in = std::get_if<LoginOutcome::LoggedIn>(&(*answer)->outcome);
    ASSERT_TRUE(in);

    const auto lines = logs.entries();
    const auto line =
        std::ranges::find(lines, "logged in (device on standby)", &log::Entry::message);
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(line->level, log::Level::info);
    ASSERT_EQ(line->fields.size(), 2u);
    EXPECT_EQ(line->fields[0].name, "radio");
    EXPECT_EQ(line->fields[0].value, in->radio.codename);
    EXPECT_EQ(line->fields[1].name, "device");
    EXPECT_EQ(line->fields[1].value, in->device_id);
    // A zero wait does not block: it yields a permit only if one is already waiting. The running
    // engine must have one (true == true) and the passive engine none (false == false).
    EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms) == runtime::Wakeup::permit, !passive);
    t.core->shutdown();
  }
}

TEST(ReplaceIdentity, ATokenThatCannotBeStoredKeepsTheOldIdentityWhole) {
  State s;
  s.token = "old-token";
  s.source_password = "old-pass";
  s.persisted.device_id = "old-device";
  // Its data directory cannot be made (a file stands in the way), so the secrets file fails too.
  testkit::TempDir dir;
  std::ofstream(dir / "file") << "x";
  // With the keyring refusing to write and no directory for the secrets file, there is nowhere
  // left to store the new token.
  auto t = testkit::make_test_core(std::move(s), {.data_dir = dir / "file" / "data"});
  const auto account = [&](std::string_view key) {
    return t.core->secrets().with(
        [&](secrets::SecretStore& store) { return store.account(std::string(key)); });
  };
  // The old secrets are in place before writing starts to fail, so a deletion by the replacement
  // would be noticed.
  t.keyring->put(account(kSourcePasswordKey), "old-pass");
  t.keyring->put(account(kDeviceTokenKey), "old-token");
  t.keyring->set_mode(testkit::FakeKeyring::Op::Set, testkit::FakeKeyring::Mode::Fail);

  const auto replaced = flows::replace_identity(*t.core, "new-device", "new-token", {"r", "R"});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().code(), Code::Storage);
  // The old source password may go only after the new token is stored; removed earlier, a failure
  // would leave the old identity without it.
  EXPECT_EQ(t.keyring->stored(account(kSourcePasswordKey)), "old-pass");
  t.core->with_state([](const State& st) {
    EXPECT_EQ(st.token, "old-token");
    EXPECT_EQ(st.source_password, "old-pass");
    EXPECT_EQ(st.persisted.device_id, "old-device");
    EXPECT_EQ(st.login_generation, 0u);
  });
}

TEST_F(Identity, TheSecretsAppearInNoLogLineAndNoFileButTheSecretStore) {
  // Capturing begins before the engine starts, so its startup lines are searched too.
  testkit::LogCapture logs;
  start();
  // Set before the login, so that the login fetches a source password. The two checks after it
  // prove that the secret was really in use; otherwise the search below could pass without meaning
  // anything.
  service_->radio().set_config(testkit::ServiceConfig{});
  ASSERT_TRUE(login("dj", std::string(RadioModel::kPassword)));
  EXPECT_EQ(core_->with_state([](const State& s) { return s.source_password; }), "source-pass");
  EXPECT_EQ(secret(kSourcePasswordKey), "source-pass");
  // Read while the device is still logged in, for use in the search after the logout.
  const auto token = service_->radio().token_of("device-1");
  ASSERT_TRUE(token);
  ASSERT_TRUE(logout());
  for (const std::string& secret_text :
       {std::string(RadioModel::kPassword), std::string("source-pass"), *token}) {
    EXPECT_EQ(logs.all_text().find(secret_text), std::string::npos) << secret_text;
    // The walk comes after the logout and so covers what both flows left in the data directory,
    // subdirectories included.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(read_file(entry.path()).find(secret_text), std::string::npos)
          << entry.path() << " holds " << secret_text;
    }
  }
}

}  // namespace
}  // namespace korvale::engine
