/*
 * Starts engines in temporary directories with fake audio and a fake keyring, and checks what a
 * start reads, logs, publishes and leaves on disk. A test prepares the directory with a saved
 * state and stored secrets, starts the engine, then looks at the state, the snapshot, the audio
 * settings and the captured log. The log doubles as the record of order, since Core::spawn writes
 * a line for each task it starts. Engines kept in the fixture's list are shut down after the test;
 * one test needs no engine and works on the lock file alone.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/lock_file.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "core/engine/kernel/snapshot.hpp"
#include "core/json/json.hpp"
#include "core/persist/json_file.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using Code = CoreError::Code;
using namespace std::chrono_literals;

// Plain http is accepted here because the host is loopback. A login saved under this address
// belongs to the started engine; one saved under another address gets dropped.
constexpr std::string_view kCurrentUrl = "http://127.0.0.1:9";

api::ServerProfile profile(std::string id) {
  api::ServerProfile p;
  p.id = std::move(id);
  p.name = "Home server";
  p.host = "127.0.0.1";
  p.mount = "/live";
  return p;
}

// A cloud login saved by an earlier run, on air, with every setting away from its default.
state::PersistedState saved_login(std::string_view backend_url) {
  state::PersistedState s;
  s.backend_url = std::string(backend_url);
  s.device_id = "dev-7";
  s.radio = api::RadioRef{"radio-x", "Radio X"};
  backend::DeviceConfig config;
  config.config_version = "v9";
  // Differs from the 44100 used without a configuration, so the audio settings show whether the
  // cached one was taken.
  config.audio.sample_rate = 48000;
  s.config = config;
  s.role_state.role = api::Role::OnAir;
  s.role_state.desired_rev = 12;
  s.role_state.applied_rev = 12;
  s.gain_db = 6.0f;
  s.input_device = "mic-2";
  s.manual_title = "Morning show";
  s.nowplaying_file = "/var/empty/nowplaying.txt";
  s.loudness = {.enabled = true, .target_lufs = -14.0f, .max_gain_db = 12.0f};
  s.mode = api::Mode::Korvale;
  s.profiles = {profile("p1")};
  // A pending channel keeps the engine from streaming, even in a test where the token and the
  // source password are both stored.
  s.channel_pending = "news";
  return s;
}

// A failed ASSERT leaves only this helper; the calling test runs on and fails again at its own
// checks.
void save_state(const std::filesystem::path& dir, const state::PersistedState& saved) {
  auto bytes = saved.to_bytes();
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(state::PersistedState::write(dir, *bytes));
}

// Gives the names in the order of their log lines. The task for the input outcomes is spawned past
// Core::spawn and so never shows up in these lists.
std::vector<std::string> started_tasks(const testkit::LogCapture& logs) {
  std::vector<std::string> tasks;
  for (const auto& e : logs.entries()) {
    if (e.message != "task started") continue;
    for (const auto& f : e.fields) {
      if (f.name == "task") tasks.push_back(f.value);
    }
  }
  return tasks;
}

// The result points into the given vector, so callers keep the entries in a local variable for as
// long as they use it. With several matches the first one counts.
const log::Entry* find_entry(const std::vector<log::Entry>& entries, std::string_view message) {
  for (const auto& e : entries) {
    if (e.message == message) return &e;
  }
  return nullptr;
}

// A name that occurs twice keeps its last value. As a map the fields compare without regard to
// their order in the log line.
std::map<std::string, std::string> fields_of(const log::Entry& entry) {
  std::map<std::string, std::string> fields;
  for (const auto& f : entry.fields) fields[f.name] = f.value;
  return fields;
}

// Gives each test its own directory, fakes and log capture. The list of engines is declared last
// and so destroyed first, while the directory and the fakes still exist.
class CoreStart : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so no engine outlives its test. An engine the test has shut
  // down itself gets a second shutdown here, which it has to bear.
  void TearDown() override {
    for (auto& core : started_) core->shutdown();
  }

  // Starts in one test share the same fakes, so the count of audio starts adds up over them. A
  // refused start is returned to the caller and not recorded.
  std::expected<std::shared_ptr<Core>, CoreError> try_start(const std::filesystem::path& dir,
                                                            bool passive = false) {
    auto options = testkit::engine_options(dir);
    auto core = Core::start(options, passive, fakes_.deps());
    if (core) started_.push_back(*core);
    return core;
  }
  // Cannot use ASSERT because it returns a value; it records the failure and returns null, which
  // callers have to check before going on.
  std::shared_ptr<Core> start(bool passive = false) {
    auto core = try_start(dir_.path(), passive);
    if (!core) {
      ADD_FAILURE() << api::to_string(core.error());
      return nullptr;
    }
    return *core;
  }
  // Keyring entries carry a hash of the data directory, so that engines with different directories
  // keep their secrets apart. A secret stored under another name would not be found by the start.
  std::string account(std::string_view key) const {
    return fmt::format("{}/{}", key, secrets::SecretStore::data_dir_hash(dir_.path()));
  }

  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  testkit::LogCapture logs_;
  std::vector<std::shared_ptr<Core>> started_;
};

TEST_F(CoreStart, OneEnginePerDataDirectoryAlsoInsideOneProcess) {
  const auto data = dir_ / "data";
  // The subdirectory does not exist yet, so this also covers asking about a directory that was
  // never used.
  EXPECT_FALSE(instance_running(data)) << "no core.lock yet";
  auto first = try_start(data);
  ASSERT_TRUE(first) << api::to_string(first.error());
  // The start creates the directory for its owner alone. The mask perms::all takes in the set-id
  // and sticky bits too, so those must be clear as well.
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(instance_running(data));

  const auto second = try_start(data);
  ASSERT_FALSE(second);
  EXPECT_EQ(
      second.error(),
      CoreError(Code::Storage, "another Korvale Dudezodazoz instance is using " + data.string()));
  EXPECT_TRUE(instance_running(data)) << "the refused start leaves the running engine its lock";
  EXPECT_EQ(fakes_.audio->starts(), 1u) << "the refused start made no audio engine";

  (*first)->shutdown();
  // The pointer to the first core is still held here, so it is the shutdown that frees the lock,
  // not the end of the object.
  EXPECT_FALSE(instance_running(data));
  auto third = try_start(data);
  ASSERT_TRUE(third) << api::to_string(third.error());
  EXPECT_TRUE(instance_running(data));
}

// A program the engine's process starts (a browser, a helper) must not keep "core.lock" locked
// after the engine let it go: the lock file is not inherited.
TEST(LockFile, AChildStartedWhileItIsHeldDoesNotKeepIt) {
  testkit::TempDir dir;
  // The optional lets the lock go in the middle of the test, while the result inside it still
  // tells why taking it failed.
  auto lock = std::make_optional(acquire_lock(dir.path()));
  ASSERT_TRUE(*lock) << api::to_string(lock->error());
  // The pipe's end closes in the child when it executes the program: read to its end, the
  // parent knows the child is past exec (before it, a forked child holds every descriptor).
  int exec_seen[2];
  ASSERT_EQ(::pipe2(exec_seen, O_CLOEXEC), 0);
  // The fork copies the lock's descriptor into the child; only the exec that follows can close it
  // there.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(exec_seen[1]);
  char byte;
  // Nothing is written to the pipe, so the read blocks until the last write end is closed and then
  // returns 0. The parent has closed its own end above; otherwise this loop would not end.
  while (::read(exec_seen[0], &byte, 1) > 0) {
  }
  ::close(exec_seen[0]);
  // The child sleeps for 60 seconds, so it is still alive when the lock is tried. An inherited
  // descriptor would show as a running instance.
  lock.reset();
  EXPECT_FALSE(instance_running(dir.path())) << "the child holds the lock";
  ::kill(child, SIGKILL);
  // Collecting the killed child keeps it from staying behind as a zombie of the test process.
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(CoreStart, AFailedStartLeavesNothingBehind) {
  auto options = testkit::engine_options(dir_.path());
  options.extra_ca = dir_ / "missing-ca.pem";
  // This start fails at the TLS context, after the lock is taken but before any audio: the lock
  // has to be free again and the count of audio starts still zero.
  const auto no_ca = Core::start(options, false, fakes_.deps());
  ASSERT_FALSE(no_ca);
  EXPECT_EQ(no_ca.error().code(), Code::Other);
  EXPECT_TRUE(no_ca.error().detail()->starts_with("extra CA " + options.extra_ca->string()))
      << *no_ca.error().detail();
  EXPECT_EQ(fakes_.audio->starts(), 0u);
  EXPECT_FALSE(instance_running(dir_.path()));

  // Now the failure comes later, with the secrets opened and the runtime already created, and has
  // to free the directory just the same.
  fakes_.audio->fail_start();
  const auto no_audio = try_start(dir_.path());
  ASSERT_FALSE(no_audio);
  EXPECT_EQ(no_audio.error(), CoreError(Code::Other, "audio: spawn audio thread"));
  EXPECT_FALSE(instance_running(dir_.path()));

  // New fakes are needed because the first set was told to fail its audio start. The directory is
  // the same one, so success here proves that both failures let it go.
  auto fakes = testkit::make_engine_fakes();
  auto retried = Core::start(testkit::engine_options(dir_.path()), false, fakes.deps());
  ASSERT_TRUE(retried) << api::to_string(retried.error());
  started_.push_back(*retried);
}

TEST_F(CoreStart, RefusesAPlainServiceAddressBeforeTakingTheDirectory) {
  auto options = testkit::engine_options(dir_ / "data");
  // The message expected below has neither the spaces nor the closing slash, which shows that the
  // address is trimmed before it is checked.
  options.backend_url = " http://api.korvale.example/ ";
  const auto refused = Core::start(options, false, fakes_.deps());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError(Code::Other,
                      "backend URL must be https (plain http only for a loopback host): "
                      "http://api.korvale.example"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
}

TEST_F(CoreStart, FreshDirectory) {
  auto options = testkit::engine_options(dir_.path());
  // A no-break space in front, three slashes and a plain space at the end: trimming has to handle
  // them together to arrive at kCurrentUrl.
  options.backend_url = "\u00a0http://127.0.0.1:9/// ";
  auto started = Core::start(options, false, fakes_.deps());
  ASSERT_TRUE(started) << api::to_string(started.error());
  auto core = *started;
  started_.push_back(core);

  const auto entries = logs_.entries();
  const auto* line = find_entry(entries, "core started");
  ASSERT_NE(line, nullptr);
  auto fields = fields_of(*line);
  // The LAME version depends on the installed library, so it only has to be present; it is then
  // taken out so that the remaining fields can be compared as a whole.
  EXPECT_FALSE(fields["lame"].empty());
  fields.erase("lame");
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"version", "1.4.0"},
                                                        {"backend", std::string(kCurrentUrl)},
                                                        {"data_dir", dir_.path().string()},
                                                        {"passive", "false"}}));

  const auto snap = build_snapshot(*core, false);
  EXPECT_EQ(snap.backend, api::BackendStatus::at_start(kCurrentUrl));
  EXPECT_EQ(snap.app_version, "1.4.0");
  EXPECT_EQ(snap.device_name, "studio-pc");
  EXPECT_FALSE(snap.logged_in);
  EXPECT_EQ(snap.go_on_air_blocker, api::Blocker::NotLoggedIn);
  EXPECT_EQ(core->snapshots().subscribe().borrow()->backend.url, kCurrentUrl)
      << "the first snapshot is published during the start";

  // With no saved state the audio engine gets the defaults: 44100 Hz, no chosen input, no gain.
  const auto settings = fakes_.audio->start_settings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->sample_rate, 44100u);
  EXPECT_FALSE(settings->input);
  EXPECT_EQ(settings->gain_db, 0.0f);
  EXPECT_EQ(fakes_.keyring->calls(), 1u) << "nothing saved: only the probe of the credential store";
  EXPECT_EQ(started_tasks(logs_), (std::vector<std::string>{"publisher", "heartbeat", "title",
                                                            "control", "input devices"}));
  EXPECT_FALSE(logs_.contains("resuming on air"));
}

TEST_F(CoreStart, ALoginOfAnotherBackendGivesWayButTheLocalSettingsStay) {
  const auto saved = saved_login("https://old.korvale.example");
  save_state(dir_.path(), saved);
  // The secrets are spread over both stores, the token in the keyring and the source password in
  // the file, so dropping the login has to remove from both. Each store also holds a profile
  // password that must survive.
  fakes_.keyring->put(account(kDeviceTokenKey), "tok-old-1234");
  fakes_.keyring->put(account(profile_password_key("p1")), "pw-p1-5678");
  testkit::write_file(dir_ / kSecretsFileName,
                      R"({"profile-password/p9": "pw-p9", "source-password": "src-old-9012"})");

  auto core = start();
  ASSERT_TRUE(core);

  const auto entries = logs_.entries();
  const auto* warning =
      find_entry(entries, "cached login belongs to another backend; starting logged out");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->level, log::Level::warn);
  EXPECT_EQ(fields_of(*warning),
            (std::map<std::string, std::string>{{"cached", "https://old.korvale.example"},
                                                {"current", std::string(kCurrentUrl)}}));

  // Builds the expected state from the same four carried-over parts as the start does, so a
  // setting that survives beyond them fails the comparison.
  state::PersistedState kept;
  kept.manual_title = saved.manual_title;
  kept.nowplaying_file = saved.nowplaying_file;
  kept.loudness = saved.loudness;
  kept.keep_local_settings(saved);
  core->with_state([&](const State& s) {
    EXPECT_EQ(s.persisted, kept);
    EXPECT_FALSE(s.token);
    EXPECT_FALSE(s.source_password);
    // The password of p9 is not loaded because passwords are looked up by saved profile, and only
    // p1 is one. Its entry in the file stays untouched, as checked further down.
    EXPECT_EQ(s.profile_passwords, (std::map<std::string, std::string>{{"p1", "pw-p1-5678"}}));
    EXPECT_EQ(s.saved_applied_rev, 12u) << "the saved values are those of the file";
    EXPECT_EQ(s.saved_role, api::Role::OnAir);
    ASSERT_TRUE(s.title.watcher);
    EXPECT_EQ(s.title.watcher->watcher.path(), "/var/empty/nowplaying.txt");
  });
  const auto settings = fakes_.audio->start_settings();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->input) << "the input device went with the login";
  EXPECT_EQ(settings->gain_db, 0.0f);
  EXPECT_EQ(settings->loudness, saved.loudness);
  EXPECT_EQ(settings->sample_rate, 44100u) << "no configuration is left";

  EXPECT_FALSE(fakes_.keyring->stored(account(kDeviceTokenKey)));
  EXPECT_EQ(fakes_.keyring->stored(account(profile_password_key("p1"))), "pw-p1-5678");
  const auto file = persist::read_json<std::map<std::string, std::string>>(
      dir_ / kSecretsFileName, secrets::SecretsFile::kMaxBytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, (std::map<std::string, std::string>{{"profile-password/p9", "pw-p9"}}));

  // Dropped and kept secrets alike must stay out of the log, although the start handles them while
  // it writes the warning about the old login.
  const auto text = logs_.all_text();
  for (std::string_view secret : {"tok-old-1234", "pw-p1-5678", "src-old-9012"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(CoreStart, ATokenMissingFromTheKeychainLeavesTheDeviceLoggedOut) {
  auto saved = saved_login(kCurrentUrl);
  // Removes the mode so that the start has to derive cloud mode from the device id.
  saved.mode.reset();
  save_state(dir_.path(), saved);
  // Only the source password is stored; the token is left out on purpose.
  fakes_.keyring->put(account(kSourcePasswordKey), "src-1");

  auto core = start();
  ASSERT_TRUE(core);
  EXPECT_TRUE(
      logs_.contains(log::Level::warn, "device token missing from the keychain: log in again"));
  EXPECT_FALSE(logs_.contains("cached login belongs to another backend"));
  core->with_state([](const State& s) {
    EXPECT_EQ(s.persisted.device_id, "dev-7");
    EXPECT_EQ(s.persisted.mode, api::Mode::Korvale) << "a saved login means cloud mode";
    EXPECT_FALSE(s.token);
    EXPECT_EQ(s.source_password, "src-1");
  });
  const auto snap = build_snapshot(*core, false);
  // The device id by itself does not make a login, so the snapshot shows the id and still counts
  // as logged out.
  EXPECT_FALSE(snap.logged_in);
  EXPECT_EQ(snap.device_id, "dev-7");
  EXPECT_EQ(snap.go_on_air_blocker, api::Blocker::NotLoggedIn);
  EXPECT_EQ(fakes_.audio->start_settings()->sample_rate, 48000u) << "the cached configuration's";
  EXPECT_EQ(fakes_.audio->start_settings()->input, "mic-2");
}

TEST_F(CoreStart, AKeychainThatDoesNotAnswerSendsTheSecretsToTheFileWithAWarning) {
  save_state(dir_.path(), saved_login(kCurrentUrl));
  testkit::write_file(dir_ / kSecretsFileName, R"({"device-token":"tok-file"})");
  // The keyring now blocks its callers until release is called. The limit of 200 ms set below
  // decides how long the start waits before it turns to the file.
  fakes_.keyring->set_mode(testkit::FakeKeyring::Mode::Hang);
  fakes_.timing.keychain = 200ms;

  auto core = start();
  // Released before the first ASSERT, so that a failed check cannot leave the test with a call
  // still hanging in the fake.
  fakes_.keyring->release();
  ASSERT_TRUE(core);
  const std::string warning =
      "keychain did not answer (locked or no Secret Service); secrets are stored in a file "
      "readable only by this user";
  EXPECT_TRUE(logs_.contains(log::Level::warn, warning));
  core->with_state([&](const State& s) {
    EXPECT_EQ(s.token, "tok-file");
    EXPECT_EQ(s.secrets_warning, warning);
  });
  const auto snap = build_snapshot(*core, false);
  ASSERT_EQ(snap.warnings.size(), 1u);
  EXPECT_EQ(snap.warnings[0].code, api::WarningCode::SecretsFile);
  EXPECT_EQ(snap.warnings[0].detail, warning);
  // The keyring has been released by now, yet the write still goes to the file and repeats the
  // warning: the choice made when the store was opened holds for the engine's life.
  EXPECT_EQ(core->secrets().set(kSourcePasswordKey, "src-2").warning, warning);
  const auto file = persist::read_json<std::map<std::string, std::string>>(
      dir_ / kSecretsFileName, secrets::SecretsFile::kMaxBytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->at("source-password"), "src-2") << "later writes go to the file";
}

TEST_F(CoreStart, UpdateRequiredByTheCachedConfiguration) {
  // A row with config set to false drops the whole configuration, so its minimum is not used. The
  // config column also decides the expected sample rate and whether the source password is read.
  const struct {
    std::string_view name;
    bool config;
    std::optional<std::string> min_version;
    std::string app_version;
    bool required;
  } kCases[] = {
      {"older application", true, "1.2.0", "1.1.9", true},
      {"major only", true, "2", "1.9.9", true},
      {"equal after the v and the suffix", true, "v1.2.0-beta", "1.2.0", false},
      {"minor compared as a number", true, "1.2.0", "1.10.0", false},
      {"minimum not a version", true, "soon", "1.0.0", false},
      {"application not a version", true, "1.2.0", "dev-build", false},
      {"no minimum", true, std::nullopt, "1.0.0", false},
      {"no configuration", false, std::nullopt, "1.0.0", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    auto saved = saved_login(kCurrentUrl);
    if (c.config) {
      saved.config->min_app_version = c.min_version;
    } else {
      saved.config.reset();
    }
    save_state(dir.path(), saved);
    // New fakes for each row keep the audio settings and the stored secrets of one row out of the
    // next.
    auto fakes = testkit::make_engine_fakes();
    // The account is built by hand because the fixture's helper hashes the fixture's directory,
    // while each row has its own.
    fakes.keyring->put(
        fmt::format("{}/{}", kSourcePasswordKey, secrets::SecretStore::data_dir_hash(dir.path())),
        "src-1");
    auto options = testkit::engine_options(dir.path());
    options.app_version = c.app_version;
    auto started = Core::start(options, false, fakes.deps());
    ASSERT_TRUE(started) << api::to_string(started.error());
    auto core = *started;
    EXPECT_EQ(build_snapshot(*core, false).update_required, c.required);
    core->with_state([&](const State& s) {
      EXPECT_EQ(s.update_required, c.required);
      EXPECT_EQ(s.source_password.has_value(), c.config)
          << "the source password is read only for a cached configuration";
    });
    EXPECT_EQ(fakes.audio->start_settings()->sample_rate, c.config ? 48000u : 44100u);
    // This engine is not in the fixture's list, so it is shut down here, before the row's
    // directory is removed.
    core->shutdown();
  }
}

TEST_F(CoreStart, ResumesStandaloneStreamingBeforeTheOtherTasks) {
  // No device id and no configuration: standalone streaming has to resume from the saved profile
  // and the on-air flag alone.
  state::PersistedState saved;
  saved.mode = api::Mode::Standalone;
  saved.standalone.on_air = true;
  saved.profiles = {profile("p1")};
  save_state(dir_.path(), saved);

  auto core = start();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->busy());
  // Both kinds of log line go into one list, so that the place of the resume among the task starts
  // can be checked: after the publisher, before the other four.
  std::vector<std::string> order;
  for (const auto& e : logs_.entries()) {
    if (e.message == "resuming on air from the cached state") order.push_back("resume");
    for (const auto& f : e.fields) {
      if (e.message == "task started") order.push_back(f.value);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"publisher", "resume", "heartbeat", "title", "control",
                                             "input devices"}));
}

TEST_F(CoreStart, APassiveEngineRunsOnlyThePublisher) {
  // Stands for a snapshot written by another engine. It is compared again after the shutdown, so a
  // write on the way out would be noticed too.
  const auto old_file = dir_ / kSnapshotFileName;
  testkit::write_file(old_file, R"({"appVersion":"0.9"})");
  auto core = start(true);
  ASSERT_TRUE(core);
  EXPECT_EQ(started_tasks(logs_), std::vector<std::string>{"publisher"});
  EXPECT_EQ(fakes_.audio->starts(), 0u) << "no audio engine";
  const auto snap = build_snapshot(*core, true);
  EXPECT_EQ(snap.input, api::InputStatus{});
  // No audio engine feeds the channel, and the sender kept in the core stops it from closing, so
  // this first value remains.
  EXPECT_EQ(core->levels().latest().rms_db[0], -120.0f) << "the levels keep their first value";
  EXPECT_FALSE(core->levels().closed());
  // Being passive is enough to rule out streaming, whatever the state holds.
  core->with_state([&](const State& s) { EXPECT_FALSE(engine::facts(*core, s).can_stream); });

  core->shutdown();
  EXPECT_EQ(testkit::read_file(old_file), R"({"appVersion":"0.9"})")
      << "a passive engine leaves snapshot.json alone";
  EXPECT_FALSE(instance_running(dir_.path()));
}

}  // namespace
}  // namespace korvale::engine
