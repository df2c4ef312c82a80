// The engine over a long stretch: four senders at two bitrates on the test tone into a real
// icecast2 that is restarted again and again, with the user's changes coming in meanwhile. The
// run must end as it began (threads, descriptors, memory), every sender must come back after
// every restart and every stream must decode cleanly at a listener. A second test kills an
// engine process in the middle of a storm of saves and checks the files it leaves.
//
// KORVALE_SOAK_MINUTES sets the length (2 when unset: the CI run, with the periods scaled down
// so that every activity comes round several times).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/control/mailbox.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/persist/json_file.hpp"
#include "core/secrets/secrets_file.hpp"
#include "core/state/state_file.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/files.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/on_air/soak.hpp"
#include "testing/pulse/process.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connections of a sanitizer build on a loaded machine may take many seconds.
constexpr auto kLong = 90s;

// How often each activity comes round. A long run uses the real periods; a short one a quarter
// of them, so that it still sees several icecast restarts.
struct Periods {
  Clock::duration icecast_restart;
  Clock::duration gain_change;
  Clock::duration channel_change;
  Clock::duration nowplaying_rewrite = 2s;
  Clock::duration control_request = 10s;
};

Periods periods_for(double minutes) {
  if (minutes >= 10.0) return {.icecast_restart = 120s, .gain_change = 30s, .channel_change = 120s};
  return {.icecast_restart = 30s, .gain_change = 8s, .channel_change = 30s};
}

using testkit::Stream;

const Stream kStreams[] = {
    {"/soak-a-128", 128}, {"/soak-b-128", 128}, {"/soak-a-64", 64}, {"/soak-b-64", 64}};

class Soak : public ::testing::Test {
 protected:
  template <class T>
  T await(asio::awaitable<T> call) {
    return runtime::testkit::await_on(caller_.handle(), std::move(call));
  }

  void expect_all_back(const Dudezodazoz& engine) {
    testkit::expect_all_back(engine, server_, kStreams, kLong);
  }

  void expect_clean_streams() { testkit::expect_clean_streams(server_, kStreams); }

  testkit::IcecastServer server_;
  testkit::TempDir dir_;
  runtime::Runtime caller_ = runtime::testkit::make_runtime("soak-caller", 1);
};

TEST_F(Soak, FourSendersRideOutIcecastRestartsWithoutGrowing) {
  const double minutes = testkit::soak_minutes();
  const auto periods = periods_for(minutes);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(minutes * 60.0));
  ASSERT_TRUE(server_.start());

  auto started = Dudezodazoz::start(testkit::engine_options(dir_.path()), testkit::on_air_deps());
  ASSERT_TRUE(started) << api::to_string(started.error());
  auto& engine = *started;
  ASSERT_TRUE(engine.set_mode(api::Mode::Standalone));
  for (const auto& s : kStreams) {
    const auto saved = engine.save_profile({.name = s.mount.substr(1),
                                            .host = server_.host(),
                                            .port = server_.port(),
                                            .mount = s.mount,
                                            .bitrate = s.kbps},
                                           server_.options().source_password);
    ASSERT_TRUE(saved) << api::to_string(saved.error());
  }
  const auto nowplaying = dir_ / "nowplaying.txt";
  testkit::write_file(nowplaying, "first title");
  engine.set_nowplaying_file(nowplaying);

  ASSERT_TRUE(await(engine.go_on_air()));
  expect_all_back(engine);
  EXPECT_TRUE(testkit::eventually([&] { return engine.snapshot().title.current == "first title"; },
                                  kLong, 20ms));
  expect_clean_streams();

  testkit::FileWrites snapshot_writes(dir_ / "snapshot.json");
  std::mt19937 random(std::random_device{}());
  testkit::GrowthWatch growth;
  int restarts = 0, gain_changes = 0, rewrites = 0, requests = 0;
  auto next_restart = Clock::now();
  auto next_gain = Clock::now() + periods.gain_change;
  auto next_rewrite = Clock::now() + periods.nowplaying_rewrite;
  auto next_request = Clock::now() + periods.control_request;

  // The first restart is the warm-up: what the process holds after it is the baseline.
  while (!growth.has_baseline() || Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= next_restart) {
      SCOPED_TRACE(fmt::format("icecast restart {}", restarts + 1));
      ASSERT_TRUE(server_.restart());
      ++restarts;
      expect_all_back(engine);
      expect_clean_streams();
      if (::testing::Test::HasFailure()) break;
      growth.settle();
      next_restart = Clock::now() + periods.icecast_restart;
    }
    if (now >= next_rewrite) {
      const auto title = fmt::format("title {}", ++rewrites);
      testkit::write_file(nowplaying, title);
      EXPECT_TRUE(testkit::eventually([&] { return engine.snapshot().title.current == title; },
                                      kLong, 20ms))
          << "the now-playing file's " << title;
      next_rewrite = now + periods.nowplaying_rewrite;
    }
    if (now >= next_gain) {
      // Whole tenths, so that the snapshot shows exactly the value asked for.
      const float db = static_cast<float>(std::uniform_int_distribution<int>(-60, 60)(random)) / 10;
      const auto changed = await(engine.set_gain_db(db));
      EXPECT_TRUE(changed) << api::to_string(changed.error());
      EXPECT_EQ(engine.snapshot().gain_db, db);
      ++gain_changes;
      next_gain = now + periods.gain_change;
    }
    if (now >= next_request) {
      // Another process asks through the mailbox; on air already, the engine answers that.
      const auto answer = control::send(dir_.path(), {control::ControlCommand::GoOnAir{}},
                                        Dudezodazoz::kControlTimeout);
      ASSERT_TRUE(answer) << api::to_string(answer.error());
      EXPECT_FALSE(answer->ok);
      EXPECT_EQ(answer->error, api::CoreError(api::CoreError::Code::AlreadyOnAir));
      ++requests;
      next_request = Clock::now() + periods.control_request;
    }
    std::this_thread::sleep_for(100ms);
  }

  // "snapshot.json" follows the engine at most once per period; the watch may see a write a
  // poll late, never a whole period early.
  const auto gaps = snapshot_writes.gaps();
  EXPECT_FALSE(gaps.empty()) << "the senders' reconnections changed the snapshot";
  for (const auto gap : gaps) {
    EXPECT_GE(gap, 1500ms) << "snapshot.json written again after "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
                           << " ms";
  }
  RecordProperty("icecast_restarts", restarts);
  EXPECT_GT(requests, 0);
  EXPECT_TRUE(engine.busy()) << "still on air after every request";
  std::printf(
      "soak: %.1f min, %d icecast restarts, %d gain changes, %d title rewrites, %d mailbox "
      "requests, %zu snapshot writes\n",
      minutes, restarts, gain_changes, rewrites, requests, gaps.size() + 1);
  engine.shutdown();
  EXPECT_TRUE(testkit::eventually([] { return testkit::passing_threads() == 0; }, kLong));
}

// Files of a killed engine: "state.json" always parses and "secrets.json" keeps its mode, however
// late in a write the kill comes; the next engine starts on them with the saved profiles.
TEST(SoakCrash, AnEngineKilledInAStormOfSavesLeavesWholeFiles) {
  const int rounds = std::max(10, static_cast<int>(testkit::soak_minutes() * 5));
  const auto seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 random(seed);
  const testkit::TempDir dir, scratch;
  const auto out = scratch / "child.out";
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    testkit::write_file(out, "");
    testkit::process::Spawn launch;
    launch.argv = {KORVALE_STORM_CHILD, dir.path().string()};
    const auto out_fd = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out_fd, 0);
    launch.out = launch.err = out_fd;
    auto child = testkit::process::spawn(launch);
    ::close(out_fd);
    ASSERT_TRUE(child) << child.error();
    const bool storming = testkit::eventually(
        [&] { return testkit::read_file(out).find("storming") != std::string::npos; }, kLong);
    if (storming) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)));
    }
    testkit::process::terminate_now(*child);
    ASSERT_TRUE(storming) << testkit::read_file(out);

    const auto state = persist::read_json_file<state::PersistedState>(
        dir / state::PersistedState::kFileName, state::PersistedState::kMaxFileBytes);
    ASSERT_TRUE(state) << state.error().detail;
    EXPECT_FALSE(state->profiles.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / state::PersistedState::kCorruptName));
    struct stat st {};
    ASSERT_EQ(::stat((dir / secrets::SecretsFile::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / secrets::SecretsFile::kCorruptName));
    if (::testing::Test::HasFailure()) break;
  }

  auto next = Dudezodazoz::start(testkit::engine_options(dir.path()), testkit::on_air_deps());
  ASSERT_TRUE(next) << api::to_string(next.error());
  const auto profiles = next->list_profiles();
  EXPECT_TRUE(std::ranges::any_of(
      profiles, [](const api::ServerProfile& p) { return p.name.starts_with("kept "); }));
  next->shutdown();
}

}  // namespace
}  // namespace korvale::engine
