// End to end through the facade in standalone mode: the user's own profiles of a real icecast2
// (its Icecast port and its Shoutcast v1 port) fed from the test tone through the real encoders
// and senders, an edit of one profile, the connection test, and an engine killed on air whose
// successor on the same data directory goes on air again.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/dudezodazoz.hpp"
#include "core/util/unique_fd.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/files.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/on_air/on_air.hpp"
#include "testing/pulse/process.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using api::ServerKind;
using api::ServerProfile;

// Connections of a sanitizer build on a loaded machine may take many seconds.
constexpr auto kLong = 90s;

// The local ports of this machine's established TCP connections to 127.0.0.1:port: the same
// port before and after means the very same connection.
std::vector<unsigned> connections_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  // 127.0.0.1 as the kernel prints it on a little-endian machine.
  const std::string remote_wanted = fmt::format("0100007F:{:04X}", port);
  std::vector<unsigned> ports;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    constexpr std::string_view kEstablished = "01";
    if (remote != remote_wanted || state != kEstablished) continue;
    ports.push_back(
        static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
  }
  return ports;
}

// A child process, killed with SIGKILL at the latest when the test leaves.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(); }
  void kill() {
    if (pid_ > 0) testkit::process::terminate_now(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

class StandaloneEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = server_.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { stop_engine(); }

  // A new engine on the data directory (the last one is shut down first).
  Dudezodazoz& start_engine() {
    stop_engine();
    auto started = Dudezodazoz::start(testkit::engine_options(dir_.path()), testkit::on_air_deps());
    if (!started) throw std::runtime_error(api::to_string(started.error()));
    return engine_.emplace(std::move(*started));
  }
  void stop_engine() {
    if (engine_) engine_->shutdown();
    engine_.reset();
  }

  template <class T>
  T await(asio::awaitable<T> call) {
    return runtime::testkit::await_on(caller_.handle(), std::move(call));
  }

  ServerProfile icecast_profile() const {
    return {.name = "ice",
            .kind = ServerKind::Icecast,
            .host = server_.host(),
            .port = server_.port(),
            .mount = "/ice",
            .bitrate = 128};
  }
  // The Shoutcast v1 source port is the one after the profile's; its mount is the server's.
  ServerProfile shoutcast_profile() const {
    return {.name = "shout",
            .kind = ServerKind::Shoutcast1,
            .host = server_.host(),
            .port = server_.port(),
            .bitrate = 64};
  }
  std::string password() const { return server_.options().source_password; }
  std::string shoutcast_mount() const { return server_.options().shoutcast_mount; }

  std::optional<api::SinkStatus> sink_of(const std::string& profile_id) const {
    for (auto& sink : engine_->snapshot().sinks) {
      if (sink.profile_id == profile_id) return sink;
    }
    return std::nullopt;
  }
  bool connected(const std::string& profile_id) const {
    const auto sink = sink_of(profile_id);
    return sink && sink->state == api::SinkState::Connected;
  }

  // About three seconds of each mount, listened to at the same time, must carry the tone.
  void expect_tone_on(const std::vector<std::pair<std::string, std::uint32_t>>& mounts) {
    std::vector<std::future<void>> listeners;
    for (const auto& [mount, kbps] : mounts) {
      listeners.push_back(std::async(std::launch::async, [this, mount, kbps] {
        SCOPED_TRACE(mount);
        const auto received = server_.listen(mount, kbps * 1000 / 8 * 3);
        ASSERT_TRUE(received) << server_.log_text();
        testkit::expect_tone(*received, kbps);
      }));
    }
    for (auto& l : listeners) l.get();
  }

  testkit::IcecastServer server_;
  testkit::TempDir dir_;
  runtime::Runtime caller_ = runtime::testkit::make_runtime("test-caller", 1);
  std::optional<Dudezodazoz> engine_;
};

TEST_F(StandaloneEndToEnd, GoOnAirFeedsAnIcecastAndAShoutcastProfile) {
  auto& engine = start_engine();
  ASSERT_TRUE(engine.set_mode(api::Mode::Standalone));
  const auto ice = engine.save_profile(icecast_profile(), password());
  const auto shout = engine.save_profile(shoutcast_profile(), password());
  ASSERT_TRUE(ice && shout);

  ASSERT_TRUE(await(engine.go_on_air()));
  EXPECT_TRUE(engine.busy());
  ASSERT_TRUE(server_.wait_for_mount("/ice", true, kLong)) << server_.log_text();
  ASSERT_TRUE(server_.wait_for_mount(shoutcast_mount(), true, kLong)) << server_.log_text();
  EXPECT_TRUE(
      testkit::eventually([&] { return connected(ice->id) && connected(shout->id); }, kLong));
  expect_tone_on({{"/ice", 128}, {shoutcast_mount(), 64}});
}

TEST_F(StandaloneEndToEnd, AnEditedProfileRestartsOnlyItsOwnSender) {
  auto& engine = start_engine();
  ASSERT_TRUE(engine.set_mode(api::Mode::Standalone));
  auto ice = engine.save_profile(icecast_profile(), password());
  const auto shout = engine.save_profile(shoutcast_profile(), password());
  ASSERT_TRUE(ice && shout);
  ASSERT_TRUE(await(engine.go_on_air()));
  ASSERT_TRUE(
      testkit::eventually([&] { return connected(ice->id) && connected(shout->id); }, kLong))
      << server_.log_text();
  const auto shout_connection = connections_to(server_.shoutcast_port());
  ASSERT_EQ(shout_connection.size(), 1u);

  // Applied one after the other; the bitrate edit puts the edited stream on the encoder of the
  // Shoutcast one.
  const struct {
    const char* what;
    std::function<void(ServerProfile&)> edit;
    std::string mount;
    std::uint32_t kbps;
  } edits[] = {
      {"mount", [](ServerProfile& p) { p.mount = "/ice-b"; }, "/ice-b", 128},
      {"bitrate", [](ServerProfile& p) { p.bitrate = 64; }, "/ice-b", 64},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    e.edit(*ice);
    // No password: the stored one stays.
    ASSERT_TRUE(engine.save_profile(*ice, std::nullopt));
    ASSERT_TRUE(testkit::eventually(
        [&] {
          const auto sink = sink_of(ice->id);
          return sink && sink->mount == e.mount && sink->bitrate == e.kbps &&
                 sink->state == api::SinkState::Connected;
        },
        kLong))
        << server_.log_text();
    expect_tone_on({{e.mount, e.kbps}, {shoutcast_mount(), 64}});

    EXPECT_EQ(connections_to(server_.shoutcast_port()), shout_connection)
        << "the Shoutcast source kept its connection";
    const auto kept = sink_of(shout->id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->state, api::SinkState::Connected);
    EXPECT_EQ(kept->reconnects, 0u);
  }
  EXPECT_TRUE(server_.wait_for_mount("/ice", false, kLong)) << "the old mount was left";
}

TEST_F(StandaloneEndToEnd, ConnectionTestLogsInOrNamesTheWrongPassword) {
  auto& engine = start_engine();
  const struct {
    ServerProfile profile;
    std::string password;
    std::optional<std::string> error_code;
  } cases[] = {
      {icecast_profile(), password(), std::nullopt},
      {icecast_profile(), "not-the-password", "wrong_password"},
      {shoutcast_profile(), password(), std::nullopt},
      // icecast hangs up on a wrong Shoutcast password without a word.
      {shoutcast_profile(), "not-the-password", "protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.name + " with " + c.password);
    const auto result = await(engine.test_connection(c.profile, c.password));
    ASSERT_TRUE(result) << api::to_string(result.error());
    EXPECT_EQ(result->ok, !c.error_code);
    EXPECT_EQ(result->error_code, c.error_code) << result->detail.value_or("");
  }
  EXPECT_TRUE(server_.wait_for_mount("/ice", false, kLong)) << "the test connection was closed";
  EXPECT_TRUE(server_.wait_for_mount(shoutcast_mount(), false, kLong));
}

TEST_F(StandaloneEndToEnd, AnEngineKilledOnAirResumesInTheNextProcessUntilStoppedLocally) {
  {
    auto& setup = start_engine();
    ASSERT_TRUE(setup.set_mode(api::Mode::Standalone));
    ASSERT_TRUE(setup.save_profile(icecast_profile(), password()));
    stop_engine();
  }
  // The child engine goes on air by itself, as the program would.
  const testkit::TempDir scratch;
  const auto out = scratch / "child.out";
  const util::UniqueFd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_GE(out_fd.get(), 0);
  testkit::process::Spawn launch;
  launch.argv = {KORVALE_ON_AIR_CHILD, dir_.path().string()};
  launch.out = launch.err = out_fd.get();
  auto spawned = testkit::process::spawn(launch);
  ASSERT_TRUE(spawned) << spawned.error();
  Child child(*spawned);
  ASSERT_TRUE(testkit::eventually(
      [&] { return testkit::read_file(out).find("on air") != std::string::npos; }, kLong))
      << testkit::read_file(out);
  ASSERT_TRUE(server_.wait_for_mount("/ice", true, kLong)) << server_.log_text();
  EXPECT_TRUE(Dudezodazoz::instance_running(dir_.path()));
  EXPECT_TRUE(testkit::eventually(
      [&] {
        const auto shown = Dudezodazoz::running_snapshot(dir_.path());
        return shown && shown->sending;
      },
      kLong));

  child.kill();
  ASSERT_TRUE(server_.wait_for_mount("/ice", false, kLong)) << "the killed source was dropped";
  EXPECT_FALSE(Dudezodazoz::instance_running(dir_.path())) << "the lock went with the process";

  testkit::LogCapture logs;
  auto& resumed = start_engine();
  EXPECT_TRUE(logs.contains("resuming on air from the cached state"));
  EXPECT_TRUE(resumed.busy());
  EXPECT_TRUE(server_.wait_for_mount("/ice", true, kLong)) << server_.log_text();

  resumed.local_stop();
  EXPECT_TRUE(server_.wait_for_mount("/ice", false, kLong));
  logs.clear();
  auto& stopped = start_engine();
  EXPECT_FALSE(logs.contains("resuming on air from the cached state"));
  EXPECT_FALSE(stopped.busy());
  const auto shown = stopped.snapshot();
  EXPECT_FALSE(shown.sending);
  EXPECT_TRUE(std::ranges::all_of(
      shown.sinks, [](const api::SinkStatus& s) { return s.state == api::SinkState::Idle; }));
}

}  // namespace
}  // namespace korvale::engine
