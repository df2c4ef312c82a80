/*
 * Writes a state file as an earlier run would have left it, starts a core on that directory with
 * fake dependencies, and checks what the start-up made of it. The first test compares the
 * decision, the role the engine answers and the file afterwards for several cached states; the
 * second follows the senders themselves through a resume, a local stop and a new start. The file,
 * and any secrets a case needs, must be in place before Core::start.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::Role;

constexpr std::string_view kResuming = "resuming on air from the cached state";

// A cloud login saved by an earlier run, with its configuration cached.
state::PersistedState cloud_login() {
  state::PersistedState s;
  // A loopback address keeps any request of the started engine on this machine.
  s.backend_url = "http://127.0.0.1:9";
  s.device_id = "dev-7";
  s.mode = api::Mode::Korvale;
  backend::DeviceConfig config;
  config.config_version = "v3";
  s.config = config;
  return s;
}

// The two roles are separate because they can differ: a standalone engine that streams answers
// OnAir while the role state in its file stays Standby.
struct ResumeCase {
  std::string_view name;
  std::function<void(state::PersistedState&)> change;
  bool secrets;     // the device token and source password are in the credential store
  bool resumes;     // the start-up decides to start the sinks
  Role role;        // afterwards, as the engine answers
  Role saved_role;  // afterwards, of the role state in the file
  bool local_stop;
  bool rewritten;  // "state.json" was saved again by the resume
};

TEST(Resume, TheCachedStateDecidesAtStartUp) {
  const ResumeCase cases[] = {
      {"cloud, on air", [](auto& s) { s.role_state.role = Role::OnAir; }, true, true, Role::OnAir,
       Role::OnAir, false, false},
      {"cloud, on air although an update is required",
       [](auto& s) {
         s.role_state.role = Role::OnAir;
         // cloud_login has filled `config`, so it can be dereferenced here.
         s.config->min_app_version = "9.0.0";
       },
       true, true, Role::OnAir, Role::OnAir, false, false},
      {"cloud, on air without the secrets to stream",
       [](auto& s) { s.role_state.role = Role::OnAir; }, false, false, Role::OnAir, Role::OnAir,
       false, false},
      {"cloud, standby", [](auto&) {}, true, false, Role::Standby, Role::Standby, false, false},
      {"cloud, on air but stopped locally: the air ends",
       [](auto& s) {
         s.role_state.role = Role::OnAir;
         // With both set, the local stop wins: the role falls to Standby, the stop itself stays,
         // and the changed role is why the file is rewritten.
         s.role_state.local_stop = true;
       },
       true, false, Role::Standby, Role::Standby, true, true},
      {"standalone, streaming",
       [](auto& s) {
         s.mode = api::Mode::Standalone;
         // Standalone streaming is resumed from this flag; role_state.role is left at Standby.
         s.standalone.on_air = true;
       },
       true, true, Role::OnAir, Role::Standby, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    testkit::LogCapture logs;
    auto saved = cloud_login();
    c.change(saved);
    const auto bytes = saved.to_bytes();
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(state::PersistedState::write(dir.path(), *bytes));
    auto fakes = testkit::make_engine_fakes();
    if (c.secrets) {
      // The keys end in a hash of the data directory, so it must be taken from the same path the
      // engine is started with.
      const auto hash = secrets::SecretStore::data_dir_hash(dir.path());
      fakes.keyring->put(fmt::format("{}/{}", kDeviceTokenKey, hash), "tok-1234");
      fakes.keyring->put(fmt::format("{}/{}", kSourcePasswordKey, hash), "src-5678");
    }

    auto started = Core::start(testkit::engine_options(dir.path()), false, fakes.deps());
    ASSERT_TRUE(started) << api::to_string(started.error());
    auto core = *started;
    EXPECT_EQ(logs.count(kResuming), c.resumes ? 1u : 0u);
    EXPECT_EQ(core->role(), c.role);
    // Read before shutdown, which saves once more and would hide whether the resume itself wrote.
    const auto file = state::PersistedState::load(dir.path());
    EXPECT_EQ(file.role_state.role, c.saved_role);
    EXPECT_EQ(file.role_state.local_stop, c.local_stop);
    EXPECT_EQ(file != saved, c.rewritten);
    core->with_state([&](const State& s) {
      EXPECT_EQ(s.saved_role, c.saved_role);
      // The role in memory is also the one on disk, so the start-up leaves no unsaved role behind.
      EXPECT_EQ(engine::facts(*core, s).role_unsaved, false);
    });
    // Shutdown saves into the directory, so it has to run while `dir` still exists.
    core->shutdown();
  }
}

// Senders started by the start-up resume say so (they open the grace window at once, as after
// a lost connection); senders started later do not.
TEST(Resume, OnlyTheResumedSendersAreMarkedResuming) {
  testkit::TempDir dir;
  state::PersistedState saved;
  saved.mode = api::Mode::Standalone;
  saved.standalone.on_air = true;
  api::ServerProfile profile;
  profile.id = "p1";
  profile.name = "Server p1";
  profile.host = "127.0.0.1";
  profile.port = 9;
  profile.mount = "/live";
  // One profile, hence exactly one sender after the start.
  saved.profiles = {profile};
  const auto bytes = saved.to_bytes();
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(state::PersistedState::write(dir.path(), *bytes));
  auto fakes = testkit::make_engine_fakes();
  auto started = Core::start(testkit::engine_options(dir.path()), false, fakes.deps());
  ASSERT_TRUE(started) << api::to_string(started.error());
  auto core = *started;
  ASSERT_EQ(fakes.sinks->senders().size(), 1u);
  EXPECT_TRUE(fakes.sinks->senders().front()->spec().resuming);

  flows::local_stop(*core);
  // Waits for the flow to finish, so that its sender exists when the senders are counted.
  const auto again = core->start_task(&flows::go_on_air).wait_blocking();
  // The outer value says that the task ran to its end, the inner one that the flow succeeded.
  ASSERT_TRUE(again && *again);
  // The fake keeps stopped senders in its list: the resumed one and the new one make two, the
  // newest last.
  ASSERT_EQ(fakes.sinks->senders().size(), 2u);
  EXPECT_FALSE(fakes.sinks->senders().back()->spec().resuming);
  core->shutdown();
}

}  // namespace
}  // namespace korvale::engine
