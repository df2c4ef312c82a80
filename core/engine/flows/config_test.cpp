/*
 * Exercises the taking over of a device configuration at two levels. The ApplyConfig and
 * SettleConfig tests call the blocking steps directly on a hand-built engine state, with fakes for
 * keyring and senders. The fetch tests run the whole coroutine against a fake service and hold its
 * replies, so the state can change between request and answer. A login and a channel generation
 * travel with the work throughout, and a result is taken over only while both still match the
 * state. Outcomes are read from the state under its lock, from captured log lines and from the
 * keyring's call count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/flows/config_fetch.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/log/log.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using backend::DeviceConfig;
using Code = CoreError::Code;
using namespace std::chrono_literals;

// A complete configuration as the service would send it, password included. Tests change one field
// of a copy and compare with this baseline, so values such as "source-pass", "main" and "cfg-1"
// are relied on by the expectations below.
DeviceConfig config(std::string version = "cfg-1") {
  DeviceConfig c;
  c.config_version = std::move(version);
  c.radio = {"radio-1", "Radio One"};
  c.source = {"source", "source-pass"};
  c.streams = {backend::StreamWire{.id = 1, .name = "Main", .mount = "/live", .bitrate = 128}};
  c.targets = {api::TargetInfo{"main", "127.0.0.1", 8000, false}};
  c.channel = api::ChannelRef{"main", "Main"};
  c.channels = {api::ChannelRef{"main", "Main"}};
  return c;
}

// Logged in with `cached` applied (its password known) and one sender running.
testkit::TestCore streaming_core(std::optional<DeviceConfig> cached) {
  State s;
  s.token = "tok";
  s.persisted.device_id = "dev-1";
  if (cached) {
    // The password is copied out before it is cleared, because the state keeps it beside the saved
    // configuration and not inside it. With nullopt neither is set, which is the state before a
    // first configuration.
    s.source_password = cached->source.password;
    cached->source.password.clear();
    s.persisted.config = std::move(cached);
  }
  auto t = testkit::make_test_core(std::move(s));
  // A sender has to be running, or there would be nothing to restart and the cases that expect a
  // restart could not tell a change from no change.
  t.core->sinks().with_senders([&](std::vector<SinkPtr>& sinks) {
    sinks.push_back(*t.sinks->spawn(icecast::SinkSpec{}, t.signals));
  });
  return t;
}

// The restart is observed through this log line alone, so its text must stay the same as the one
// the engine logs.
constexpr std::string_view kRestarting =
    "streams, targets or credentials changed: restarting sinks";

// Runs one change per case against the cached baseline. Streams, targets, credentials and audio
// format reach the senders and force a restart; the channel list, metadata settings and version
// texts do not. A first configuration restarts nothing either, although it brings a password the
// state did not have.
TEST(ApplyConfig, RestartsRunningSendersOnlyWhenWhatTheySendChanged) {
  struct Case {
    std::string name;
    bool cached;
    void (*change)(DeviceConfig&);
    bool restart;
  };
  const Case cases[] = {
      {"first configuration", false, [](DeviceConfig&) {}, false},
      {"same again", true, [](DeviceConfig&) {}, false},
      {"new password", true, [](DeviceConfig& c) { c.source.password = "other"; }, true},
      {"renamed stream", true, [](DeviceConfig& c) { c.streams[0].name = "Second"; }, true},
      {"stream unsupported", true, [](DeviceConfig& c) { c.streams[0].supported = false; }, true},
      {"one stream more", true, [](DeviceConfig& c) { c.streams.push_back(c.streams[0]); }, true},
      {"target port", true, [](DeviceConfig& c) { c.targets[0].port = 8001; }, true},
      {"target tls", true, [](DeviceConfig& c) { c.targets[0].tls = true; }, true},
      {"source user", true, [](DeviceConfig& c) { c.source.username = "dj2"; }, true},
      {"sample rate", true, [](DeviceConfig& c) { c.audio.sample_rate = 48000; }, true},
      {"audio channels", true, [](DeviceConfig& c) { c.audio.channels = 1; }, true},
      {"channel list", true,
       [](DeviceConfig& c) {
         c.channels.push_back({"news", "News"});
       },
       false},
      {"metadata", true, [](DeviceConfig& c) { c.metadata.programme_fallback = false; }, false},
      {"minimum version", true, [](DeviceConfig& c) { c.min_app_version = "0.9"; }, false},
      {"version text", true, [](DeviceConfig& c) { c.config_version = "cfg-2"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new core per case keeps an earlier change from becoming the baseline of the next one.
    auto t = streaming_core(c.cached ? std::optional(config()) : std::nullopt);
    auto next = config();
    c.change(next);
    testkit::LogCapture logs;
    // Both generations are 0 because the state built above never raised them, so the call counts
    // as current.
    ASSERT_TRUE(flows::apply_config(*t.core, next, 0, 0));
    EXPECT_EQ(logs.count(kRestarting), c.restart ? 1u : 0u);
    t.core->with_state([&](const State& s) {
      // The new password must arrive in memory even though the saved configuration is checked to
      // be without it just below.
      EXPECT_EQ(s.source_password, next.source.password);
      ASSERT_TRUE(s.persisted.config);
      EXPECT_EQ(s.persisted.config->source.password, "") << "the saved state holds no password";
      EXPECT_EQ(s.persisted.config->streams, next.streams);
    });
  }
}

// Covers the gap while the secret is being written. The state lock is free during that write, so
// whether the password is new has to be judged again afterwards; a judgement made only before it
// would restart the senders a second time.
TEST(ApplyConfig, APasswordTakenOverDuringTheSecretWriteIsNoLongerNew) {
  auto t = streaming_core(config());
  auto next = config();
  next.source.password = "rotated";
  testkit::LogCapture logs;
  // The hang is set before the thread starts, so the write is certain to stop midway.
  t.keyring->set_mode(testkit::FakeKeyring::Op::Set, testkit::FakeKeyring::Mode::Hang);
  std::thread late([&] { EXPECT_TRUE(flows::apply_config(*t.core, next, 0, 0)); });
  // Waiting for the hanging call proves that apply_config has already seen "rotated" as new.
  // Changing the state earlier would make the password look known, and no write would take place.
  ASSERT_TRUE(t.keyring->wait_hanging(1, 10s));
  // Meanwhile another fetch of the same configuration took it over and restarted the senders.
  t.core->with_state([](State& s) { s.source_password = "rotated"; });
  // The write must be let go before the join, since the thread cannot finish while the keyring
  // hangs.
  t.keyring->release();
  late.join();
  EXPECT_EQ(logs.count(kRestarting), 0u);
  // Only the restart is dropped; the configuration itself is still taken over and logged.
  EXPECT_EQ(logs.count("config received"), 1u);
}

// The flag is set when the minimum is above the running version. Against 1.0.0 an equal "1.0.0"
// passes, "v1.0.1" shows that a leading v is accepted, and "1.1" that two parts are enough. A
// missing or unreadable minimum requires nothing.
TEST(ApplyConfig, UpdateRequiredFollowsTheMinimumVersion) {
  struct Case {
    std::optional<std::string> min;
    bool required;
  };
  // The engine under test says it is 1.0.0.
  const Case cases[] = {{std::nullopt, false}, {"1.0.0", false}, {"v1.0.1", true},
                        {"1.1", true},         {"0.9.9", false}, {"not a version", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min.value_or("none"));
    auto t = streaming_core(config());
    // Starting from true makes the cases that expect false prove that an old requirement is
    // cleared, not merely left unset.
    t.core->with_state([](State& s) { s.update_required = true; });
    auto next = config();
    next.min_app_version = c.min;
    testkit::LogCapture logs;
    ASSERT_TRUE(flows::apply_config(*t.core, next, 0, 0));
    EXPECT_EQ(t.core->with_state([](const State& s) { return s.update_required; }), c.required);
    EXPECT_EQ(logs.count("app update required"), c.required ? 1u : 0u);
  }
}

// Checks both generations separately: with the state at login 2 and channel 5, the pairs (1, 5)
// and (2, 4) each have one outdated half and are refused, while (2, 5) is applied.
TEST(ApplyConfig, AnOlderGenerationIsDroppedAndAPendingChannelIsConfirmed) {
  auto t = streaming_core(config());
  t.core->with_state([](State& s) {
    s.login_generation = 2;
    s.channel_generation = 5;
  });
  auto next = config("cfg-2");
  // A changed password would call for a keyring write, so the count of zero below shows that the
  // refusal comes before anything is stored.
  next.source.password = "changed";
  EXPECT_FALSE(flows::apply_config(*t.core, next, 1, 5));
  EXPECT_FALSE(flows::apply_config(*t.core, next, 2, 4));
  EXPECT_EQ(t.keyring->calls(testkit::FakeKeyring::Op::Set), 0u);
  t.core->with_state(
      [](const State& s) { EXPECT_EQ(s.persisted.config->config_version, "cfg-1"); });

  testkit::LogCapture logs;
  // The user asked for "news" while the configuration names "main". Applying it ends the wait for
  // the pending channel all the same, and the difference is reported as a warning.
  t.core->with_state([](State& s) {
    s.persisted.channel_pending = "news";
    s.config_stale = true;
  });
  ASSERT_TRUE(flows::apply_config(*t.core, next, 2, 5));
  t.core->with_state([](const State& s) {
    EXPECT_FALSE(s.persisted.channel_pending);
    EXPECT_FALSE(s.config_stale);
    EXPECT_EQ(s.source_password, "changed");
  });
  const auto entries = logs.entries();
  const auto warned = std::find_if(entries.begin(), entries.end(), [](const log::Entry& e) {
    return e.message == "the device is on another channel than the one asked for";
  });
  ASSERT_NE(warned, entries.end());
  // The order of the fields is part of the check: first the channel asked for, then the one the
  // configuration named.
  ASSERT_EQ(warned->fields.size(), 2u);
  EXPECT_EQ(warned->fields[0].value, "news");
  EXPECT_EQ(warned->fields[1].value, "main");
}

// Follows the warning through a sequence of writes on one store and then on a second one. The
// state's warning is replaced by the store's own after a password write, and only then.
TEST(ApplyConfig, TheShownSecretsWarningIsTheStoresAfterEachPasswordWrite) {
  using testkit::FakeKeyring;
  const std::string fell_back =
      "keychain write failed (the keyring is broken); secrets are stored in a file readable only "
      "by this user";
  // Reads the warnings the way a user interface gets them, through the snapshot, and fails on a
  // warning of another kind so that it cannot pass unnoticed.
  const auto shown = [](testkit::TestCore& t) {
    std::vector<std::string> details;
    for (const auto& w : build_snapshot(*t.core, false).warnings) {
      EXPECT_EQ(w.code, api::WarningCode::SecretsFile);
      details.push_back(w.detail);
    }
    return details;
  };
  // A writable directory is needed here, because the fallback file must succeed when the keyring
  // refuses.
  testkit::TempDir dir;
  auto t = testkit::make_test_core({}, {.data_dir = dir.path()});
  ASSERT_TRUE(shown(t).empty());

  // A keyring that refuses the write: the password goes to the file and the warning shows.
  t.keyring->set_mode(FakeKeyring::Op::Set, FakeKeyring::Mode::Fail);
  testkit::LogCapture logs;
  ASSERT_TRUE(flows::apply_config(*t.core, config(), 0, 0));
  EXPECT_EQ(shown(t), std::vector{fell_back});
  // The fallback took the password, so the store as a whole succeeded; a refused keyring alone is
  // a warning and not a storage failure.
  EXPECT_FALSE(logs.contains("storing the source password failed"));

  // The store stays on the file for the rest of the run, so a later write that goes through
  // keeps the warning; the keyring is not asked again.
  t.keyring->set_mode(FakeKeyring::Op::Set, FakeKeyring::Mode::Answer);
  auto rotated = config();
  rotated.source.password = "rotated";
  ASSERT_TRUE(flows::apply_config(*t.core, rotated, 0, 0));
  EXPECT_EQ(shown(t), std::vector{fell_back});
  // The single call is the refused one from the first apply. The second password went straight to
  // the file.
  EXPECT_EQ(t.keyring->calls(FakeKeyring::Op::Set), 1u);
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.source_password; }), "rotated");

  // A store without a warning clears one the state still shows; without a new password
  // nothing is written and the shown warning stays as it is.
  testkit::TempDir other_dir;
  State stale;
  stale.secrets_warning = "an old notice";
  // This equals the password in config(), so the first apply below finds nothing new to write and
  // "an old notice" survives. The rotated one differs, is written, and the notice goes.
  stale.source_password = "source-pass";
  auto fresh = testkit::make_test_core(std::move(stale), {.data_dir = other_dir.path()});
  ASSERT_TRUE(flows::apply_config(*fresh.core, config(), 0, 0));
  EXPECT_EQ(shown(fresh), std::vector<std::string>{"an old notice"});
  ASSERT_TRUE(flows::apply_config(*fresh.core, rotated, 0, 0));
  EXPECT_TRUE(shown(fresh).empty());
  // Two applies but one write, which confirms that the unchanged password never reached the
  // keyring.
  EXPECT_EQ(fresh.keyring->calls(FakeKeyring::Op::Set), 1u);
}

// Losing both places of storage does not fail the apply: the password and the configuration are
// used for this run, while the log line and the warning tell that nothing was kept.
TEST(ApplyConfig, APasswordNeitherKeyringNorFileTakesIsUsedFromMemoryWithTheWarning) {
  // The default data directory cannot be written to.
  auto t = testkit::make_test_core();
  t.keyring->set_mode(testkit::FakeKeyring::Op::Set, testkit::FakeKeyring::Mode::Fail);
  testkit::LogCapture logs;
  ASSERT_TRUE(flows::apply_config(*t.core, config(), 0, 0));
  EXPECT_TRUE(logs.contains("storing the source password failed: writing secrets file"));
  const auto snap = build_snapshot(*t.core, false);
  ASSERT_EQ(snap.warnings.size(), 1u);
  EXPECT_TRUE(snap.warnings[0].detail.starts_with("keychain write failed"));
  t.core->with_state([](const State& s) {
    EXPECT_EQ(s.source_password, "source-pass");
    EXPECT_TRUE(s.persisted.config);
  });
}

// A not-modified reply carries no data, so settling may only confirm what is already there.
TEST(SettleConfig, ChangesOnlyWhatANotModifiedReplyConfirms) {
  auto t = streaming_core(config());
  testkit::LogCapture logs;
  // A copy of the whole persisted part is compared afterwards, so a change to a field not named
  // here is caught too.
  const auto before = t.core->with_state([](const State& s) { return s.persisted; });
  EXPECT_TRUE(flows::settle_config(*t.core, 0, 0));
  EXPECT_EQ(t.core->with_state([](const State& s) { return s.persisted; }), before);

  // The cached configuration names "main", so this pending channel is confirmed by it and cleared
  // without the mismatch warning.
  t.core->with_state([](State& s) { s.persisted.channel_pending = "main"; });
  EXPECT_TRUE(flows::settle_config(*t.core, 0, 0));
  EXPECT_FALSE(t.core->with_state([](const State& s) { return s.persisted.channel_pending; }));
  EXPECT_FALSE(logs.contains("another channel"));
  // The state is still at login 0, so a reply that belongs to login 1 is refused.
  EXPECT_FALSE(flows::settle_config(*t.core, 1, 0));
}

// An engine with its runtime against the fake service, logged in as a device of its radio.
class FetchConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = testkit::FakeService::start();
    auto options = testkit::engine_options(dir_.path());
    options.backend_url = service_->url();
    auto started = Core::start(options, false, fakes_.deps());
    ASSERT_TRUE(started) << to_string(started.error());
    core_ = *started;
    service_->radio().set_config(testkit::ServiceConfig{});
    token_ = service_->radio().add_device("dev-1");
    // The login generation is set to 1 to match the number start_fetch passes; with another value
    // the fetched replies would be dropped as belonging to a different login.
    core_->with_state([&](State& s) {
      s.token = token_;
      s.persisted.device_id = "dev-1";
      s.login_generation = 1;
      // Keeps the heartbeat from reporting, and fetching, beside the test's own fetches.
      s.persisted.mode = api::Mode::Standalone;
    });
  }
  void TearDown() override {
    // A test that ended early may have left a request held, so it is released before the shutdown.
    // The null checks cover a SetUp that stopped halfway.
    if (service_) service_->release("config/");
    if (core_) core_->shutdown();
  }

  // The generation is fixed at 1. A test that raises it to overtake a reply must set it back
  // before it starts the next fetch.
  runtime::Completion<std::expected<void, CoreError>> start_fetch() {
    return core_->start_task(&flows::fetch_config, token_, std::uint64_t{1});
  }
  std::expected<void, CoreError> fetch() {
    // Two results are nested here: the outer one tells whether the task ran to its end, the inner
    // one is the answer of the fetch. A lost task is turned into an error so that callers have one
    // result to check.
    auto answer = start_fetch().wait_blocking();
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : std::unexpected(CoreError(Code::Other, "lost"));
  }
  std::optional<std::string> last_if_none_match() const {
    const auto sent = service_->requests("config/");
    // The text keeps "nothing was sent" apart from nullopt, which means a request went out without
    // the header.
    if (sent.empty()) return "no request";
    return sent.back().header("if-none-match");
  }

  // Members are destroyed in reverse order, so the fixture lets go of the core before the service,
  // the fakes and the directory it uses.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::unique_ptr<testkit::FakeService> service_;
  std::shared_ptr<Core> core_;
  std::string token_;
};

// A 304 reply brings no content, so the version may be named only when the cache is complete.
// Without the password or the channel list the missing part could never arrive, and the full
// configuration has to be requested.
TEST_F(FetchConfig, NamesTheCachedVersionOnlyWhenTheReplyCanBeNotModified) {
  struct Case {
    std::string name;
    void (*cache)(State&);
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"nothing cached", [](State&) {}, std::nullopt},
      {"cached with its password",
       [](State& s) {
         s.persisted.config = config();
         s.source_password = "source-pass";
       },
       "\"cfg-1\""},
      {"password unknown", [](State& s) { s.persisted.config = config(); }, std::nullopt},
      {"no channel list",
       [](State& s) {
         s.persisted.config = config();
         s.persisted.config->channels.clear();
         s.source_password = "source-pass";
       },
       std::nullopt},
      {"control characters in the version",
       [](State& s) {
         // The line break in this version would end the header and begin another one, so such a
         // version must not be sent at all.
         s.persisted.config = config("cfg-1\r\nx-evil: 1");
         s.source_password = "source-pass";
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The core is shared by the cases, so what the previous fetch stored is removed first. The due
    // flag and the error are set on purpose, to show that a success clears both.
    core_->with_state([&](State& s) {
      s.persisted.config.reset();
      s.source_password.reset();
      s.config_due = true;
      s.config_error = CoreError(Code::NoConfig);
      c.cache(s);
    });
    testkit::LogCapture logs;
    EXPECT_TRUE(fetch());
    EXPECT_EQ(last_if_none_match(), c.header);
    // A named version gets 304 and nothing new; else the whole configuration comes.
    EXPECT_EQ(logs.count("config received"), c.header ? 0u : 1u);
    // Both ways end in the same state. Where the password was unknown it came with the full
    // configuration; with a 304 it is the cached one.
    core_->with_state([](const State& s) {
      EXPECT_FALSE(s.config_due);
      EXPECT_FALSE(s.config_error);
      EXPECT_EQ(s.source_password, "source-pass");
      EXPECT_TRUE(s.backend.reachable);
    });
  }
}

// Even 204, a success status, fails the fetch, since it brings neither a configuration nor the
// confirmation a 304 gives.
TEST_F(FetchConfig, AnyOtherStatusFailsTheFetchAndIsRecorded) {
  for (int status : {204, 500, 404}) {
    SCOPED_TRACE(status);
    service_->on_api("config/", testkit::ScriptedReply(status));
    const auto fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().code(), Code::Backend);
    core_->with_state([&](const State& s) {
      EXPECT_EQ(s.config_error, fetched.error());
      EXPECT_FALSE(s.persisted.config);
      EXPECT_TRUE(s.config_due) << "a failed fetch leaves the fetch due";
    });
  }
}

// Each part holds the reply at the service, changes a generation and then lets the reply through.
// An overtaken fetch still ends in success, because for its caller nothing went wrong.
TEST_F(FetchConfig, AReplyOvertakenByALoginOrAChannelChangeIsDropped) {
  service_->hold("config/");
  auto fetch = start_fetch();
  // The request must have reached the service before the generation changes, or the fetch might
  // start under the new one and not be overtaken.
  ASSERT_TRUE(service_->wait_held("config/", 1));
  core_->with_state([](State& s) { ++s.login_generation; });
  testkit::LogCapture logs;
  // Only this reply is let go; the path stays held for the two fetches that follow.
  service_->release_one("config/");
  EXPECT_TRUE(*fetch.wait_blocking());
  EXPECT_TRUE(logs.contains("config reply of a previous login dropped"));
  core_->with_state([](const State& s) { EXPECT_FALSE(s.persisted.config); });

  // The same with a failure: the older login's error is not recorded either.
  core_->with_state([](State& s) { s.login_generation = 1; });
  service_->fail_next("config/", testkit::FakeService::Failure::Status500);
  auto failing = start_fetch();
  ASSERT_TRUE(service_->wait_held("config/", 1));
  core_->with_state([](State& s) { ++s.login_generation; });
  service_->release_one("config/");
  EXPECT_TRUE(*failing.wait_blocking());
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.config_error);
    EXPECT_FALSE(s.backend.last_error);
  });

  // The flag is lowered first, so finding it set at the end proves that the drop itself made the
  // fetch due again.
  core_->with_state([](State& s) {
    s.login_generation = 1;
    s.config_due = false;
  });
  auto channel = start_fetch();
  ASSERT_TRUE(service_->wait_held("config/", 1));
  core_->with_state([](State& s) { ++s.channel_generation; });
  service_->release("config/");
  EXPECT_TRUE(*channel.wait_blocking());
  EXPECT_TRUE(logs.contains("config reply from before a channel change dropped"));
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.persisted.config);
    EXPECT_TRUE(s.config_due);
  });
}

// A reply whose apply is refused because the engine stops was not overtaken by a channel change:
// nothing says so and no fetch is made due.
TEST_F(FetchConfig, AReplyRefusedByShutdownIsNotCalledOvertaken) {
  core_->with_state([](State& s) { s.config_due = false; });
  mark_reachable(*core_);  // the fetch logs nothing of its own while shutdown is held
  service_->hold("config/");
  auto fetch = start_fetch();
  ASSERT_TRUE(service_->wait_held("config/", 1));

  // Shutdown is held at its first line, once `stopping` is set and before it takes the action
  // lock, so the runtime still runs the fetch to its end. Meanwhile another line would wait for
  // the held receiver: the unmended fetch's line does, and the fetch ends only at the limit.
  std::promise<void> stopping, fetched;
  auto let_go = fetched.get_future();
  // The receiver runs inside the log call of the shutting-down thread and so stops it there. The
  // wait has a limit, so a fetch that never ends makes the test fail instead of hang.
  const int gate = log::add_receiver([&](const log::Entry& e) {
    if (e.message != "core shutting down") return;
    stopping.set_value();
    (void)let_go.wait_for(30s);
  });
  auto stopping_seen = stopping.get_future();
  std::thread stopper([&] { core_->shutdown(); });
  ASSERT_EQ(stopping_seen.wait_for(30s), std::future_status::ready);

  testkit::LogCapture logs;
  service_->release("config/");
  // The fetch has to end before the promise is set, since that lets the shutdown go on. The
  // receiver is removed only after the join because it refers to the promises on this stack.
  const auto answer = fetch.wait_blocking();
  fetched.set_value();
  stopper.join();
  log::remove_receiver(gate);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_EQ(logs.count("config reply from before a channel change dropped"), 0u);
  core_->with_state([](const State& s) {
    EXPECT_FALSE(s.config_due);
    EXPECT_FALSE(s.persisted.config) << "nothing is taken over while stopping";
  });
}

// A configuration reply overtaken by a channel change is dropped; the fetch is due again and
// the heartbeat is woken to make it, unless a channel request is still on its way (its own end
// asks again). The engine runs no loop of its own here, so only the test takes the wake.
TEST(FetchConfigDropped, WakesTheHeartbeatUnlessAChannelRequestIsInFlight) {
  struct Case {
    std::string name;
    bool cached;  // the reply is 304 to the cached version, else the whole configuration
    bool switching;
  };
  const Case cases[] = {
      {"whole configuration", false, false},
      {"not modified", true, false},
      {"whole configuration, channel request in flight", false, true},
      {"not modified, channel request in flight", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = testkit::FakeService::start();
    service->radio().set_config(testkit::ServiceConfig{});
    const std::string token = service->radio().add_device("dev-1");
    State s;
    s.token = token;
    s.persisted.device_id = "dev-1";
    s.login_generation = 1;
    // Starts as not due, so the flag checked after the drop can only come from the drop.
    s.config_due = false;
    if (c.cached) {
      s.persisted.config = config();
      s.persisted.config->source.password.clear();
      s.source_password = "source-pass";
    }
    testkit::TempDir dir;
    auto t = testkit::make_test_core(
        std::move(s), {.data_dir = dir.path(), .backend_url = service->url(), .runtime = true});
    const auto fetch = [&] {
      return t.core->start_task(&flows::fetch_config, token, std::uint64_t{1});
    };

    service->hold("config/");
    auto overtaken = fetch();
    ASSERT_TRUE(service->wait_held("config/", 1));
    t.core->with_state([&](State& st) {
      ++st.channel_generation;
      st.channel_switching = c.switching;
    });
    // The capture begins before the reply is released, otherwise the drop could be logged before
    // anyone listens.
    testkit::LogCapture logs;
    service->release("config/");
    const auto dropped = overtaken.wait_blocking();
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(*dropped);
    EXPECT_EQ(logs.count("config reply from before a channel change dropped"), 1u);
    EXPECT_EQ(logs.count("config received"), 0u);
    // With no time to wait, the call returns permit only if a wake is already stored. It also uses
    // that wake up, so the later check starts without one.
    EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms) == runtime::Wakeup::permit, !c.switching);
    t.core->with_state([&](const State& st) {
      EXPECT_TRUE(st.config_due);
      EXPECT_FALSE(st.config_error);
      // The drop leaves the cache as it was: the cached configuration stays, and an empty cache is
      // not filled from the outdated reply.
      EXPECT_EQ(st.persisted.config.has_value(), c.cached);
    });

    // Fetched again under the channel as it is now: taken over, nobody woken.
    t.core->with_state([](State& st) { st.channel_switching = false; });
    // This fetch reads the raised channel generation at its start, so its reply is current. The
    // cached cases are settled by a 304, the others take over the whole configuration.
    const auto taken = fetch().wait_blocking();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
    EXPECT_EQ(t.wake->sleep_or_wake_blocking(0ms), runtime::Wakeup::timer);
    t.core->with_state([](const State& st) {
      EXPECT_FALSE(st.config_due);
      EXPECT_TRUE(st.persisted.config);
    });
    // The core is stopped before the end of the round, while the service and the directory it uses
    // still exist.
    t.core->shutdown();
  }
}

}  // namespace
}  // namespace korvale::engine
