// End to end: two engines of one radio hand the air over through the fake service into one
// real icecast2 mount. The on-air device releases only once its standby is saved, the other
// takes the mount as soon as it is free and acknowledges at once, and the mount is without a
// source only for the moment of the change.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/tone.hpp"
#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/kernel/core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::eventually;

constexpr std::string_view kMount = "/live";
// Generous against the nominal bounds: a loaded sanitizer build may be a few times slower.
constexpr auto kTakeBound = 6s;     // the taking device is on the mount ~2 s after it is free
constexpr auto kNudgeBound = 1s;    // its acknowledgement leaves ~0.2 s after it connects
constexpr auto kSilenceBound = 9s;  // the mount is without a source ~3 s at most
constexpr double kHeartbeatS = 2.0;

CoreDeps tone_deps(const testkit::EngineFakes& fakes) {
  auto deps = fakes.deps();
  // The real audio engine on the test tone, the product's senders and encoders.
  deps.start_audio = [](AudioStart start) {
    start.settings.input = std::string(audio::kToneId);
    start.settings.dev_inputs = true;
    return start_system_audio(std::make_shared<const audio::Inputs>(nullptr), std::move(start));
  };
  deps.sink_factory = nullptr;
  deps.encoder_factory = nullptr;
  return deps;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One device of the radio: its own data directory, fakes and engine.
struct Device {
  explicit Device(std::string device_id) : id(std::move(device_id)) {}

  std::string id;
  testkit::TempDir dir;
  testkit::EngineFakes fakes = testkit::make_engine_fakes();
  std::shared_ptr<Core> core;

  void start(const testkit::FakeService& service, const std::string& token) {
    auto options = testkit::engine_options(dir.path());
    options.backend_url = service.url();
    options.device_name = id;
    options.dev_inputs = true;
    auto started = Core::start(options, false, tone_deps(fakes));
    ASSERT_TRUE(started) << to_string(started.error());
    core = *started;
    core->with_state([&](State& s) {
      s.token = token;
      s.persisted.device_id = id;
      s.persisted.mode = api::Mode::Korvale;
      s.login_generation = 1;
    });
  }
  std::expected<void, api::CoreError> go_on_air() {
    auto answer = core->start_task(&flows::go_on_air).wait_blocking();
    if (!answer) return std::unexpected(api::CoreError(api::CoreError::Code::Other, "lost"));
    return *answer;
  }
  bool connected() const {
    const auto statuses = core->sinks().statuses(false);
    return !statuses.empty() && statuses.front().state == api::SinkState::Connected;
  }
  bool sending() const { return !core->sinks().statuses(false).empty(); }
  bool in_transition() const {
    return core->with_state(
        [](const State& s) { return s.persisted.role_state.transition.has_value(); });
  }
};

// Polls the server's mount list from its own thread and keeps the moments the mount changed.
class MountWatch {
 public:
  MountWatch(const testkit::IcecastServer& server, Device& released)
      : server_(server), released_(released), thread_([this] { run(); }) {}
  ~MountWatch() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Watched from the release on: the released device must stay off the air.
  void watch_released() { released_watch_ = true; }

  std::optional<Clock::time_point> first_free;
  Clock::duration longest_free{};
  bool released_came_back = false;

 private:
  void run() {
    const std::string marker = fmt::format("mount=\"{}\"", kMount);
    std::optional<Clock::time_point> free_since;
    bool seen = false;
    while (!done_) {
      const auto list = server_.http_get("/admin/listmounts", true);
      const auto now = Clock::now();
      const bool listed = list && list->find(marker) != std::string::npos;
      if (listed) {
        seen = true;
        if (free_since) longest_free = std::max(longest_free, now - *free_since);
        free_since.reset();
      } else if (seen && !free_since) {
        free_since = now;
        if (!first_free) first_free = now;
      }
      if (released_watch_ && released_.sending()) released_came_back = true;
      std::this_thread::sleep_for(20ms);
    }
    if (free_since) longest_free = std::max(longest_free, Clock::now() - *free_since);
  }

  const testkit::IcecastServer& server_;
  Device& released_;
  std::atomic<bool> done_{false};
  std::atomic<bool> released_watch_{false};
  std::thread thread_;
};

TEST(HandoverEndToEnd, TheAirMovesToTheOtherDeviceWithTheMountFreeOnlyForTheChange) {
  testkit::IcecastServer icecast;
  auto up = icecast.start();
  ASSERT_TRUE(up) << up.error();
  auto service = testkit::FakeService::start();
  auto& radio = service->radio();
  testkit::ServiceConfig config;
  config.source_password = icecast.options().source_password;
  config.streams.at(0).mount = std::string(kMount);
  config.targets.at(0).host = icecast.host();
  config.targets.at(0).port = icecast.port();
  radio.set_config(config);
  radio.set_next_heartbeat_s(kHeartbeatS);

  Device a("dev-a");
  Device b("dev-b");
  const auto token_a = radio.add_device(a.id);
  const auto token_b = radio.add_device(b.id);
  // The desired input is the tone: these engines have no other.
  testkit::DesiredState tone;
  tone.input_device = std::string(audio::kToneId);
  radio.set_desired(a.id, tone);
  radio.set_desired(b.id, tone);

  // What A's saved role was when its "released" arrived, and when B's "connected" arrived.
  std::mutex mutex;
  std::optional<std::string> a_saved_at_release;
  std::optional<Clock::time_point> b_connected_ack;
  std::vector<std::string> b_sinks_at_ack;
  radio.on_heartbeat([&](const testkit::HeartbeatRecord& r) {
    if (!r.transition_ack) return;
    std::lock_guard g(mutex);
    if (r.device_id == a.id && r.transition_ack->state == "released" && !a_saved_at_release) {
      a_saved_at_release = read_file(a.dir.path() / "state.json");
    }
    if (r.device_id == b.id && r.transition_ack->state == "connected" && !b_connected_ack) {
      b_connected_ack = r.at;
      for (const auto& sink : r.sinks) b_sinks_at_ack.push_back(sink.state);
    }
  });

  a.start(*service, token_a);
  b.start(*service, token_b);
  testkit::LogCapture logs;
  ASSERT_TRUE(a.go_on_air());
  ASSERT_TRUE(icecast.wait_for_mount(std::string(kMount), true, 60s)) << icecast.log_text();
  ASSERT_TRUE(eventually([&] { return a.connected(); }, 60s));
  MountWatch watch(icecast, a);

  ASSERT_TRUE(b.go_on_air());
  EXPECT_TRUE(logs.contains("handover pending: waiting for the backend to put this device on air"));
  EXPECT_EQ(b.core->role(), api::Role::Standby);

  // A stands down on its next report and acknowledges once its standby is saved.
  ASSERT_TRUE(
      eventually([&] { return a.core->role() == api::Role::Standby && !a.sending(); }, 60s));
  watch.watch_released();
  std::optional<Clock::time_point> b_connected;
  ASSERT_TRUE(eventually(
      [&] {
        if (!b.connected()) return false;
        b_connected = Clock::now();
        return true;
      },
      60s, 1ms))
      << icecast.log_text();
  ASSERT_TRUE(eventually([&] {
    const auto h = radio.handover();
    return !h && !radio.handovers().empty() && radio.handovers().back().state == "completed";
  }));
  ASSERT_TRUE(eventually([&] { return !a.in_transition() && !b.in_transition(); }, 60s));
  EXPECT_EQ(a.core->role(), api::Role::Standby);
  EXPECT_EQ(b.core->role(), api::Role::OnAir);
  EXPECT_TRUE(b.connected());
  watch.stop();

  const auto done = radio.handovers().back();
  {
    std::lock_guard g(mutex);
    ASSERT_TRUE(a_saved_at_release);
    EXPECT_NE(a_saved_at_release->find(R"("role": "standby")"), std::string::npos)
        << *a_saved_at_release;
    ASSERT_TRUE(b_connected_ack);
    // Sent once connected, and soon: the nudge, not the next report a few seconds on.
    EXPECT_EQ(b_sinks_at_ack, std::vector<std::string>{"connected"});
    EXPECT_LT(*b_connected_ack - *b_connected, kNudgeBound);
  }
  ASSERT_TRUE(done.released_at);
  ASSERT_TRUE(watch.first_free);
  EXPECT_LT(*b_connected - *watch.first_free, kTakeBound);
  EXPECT_LT(watch.longest_free, kSilenceBound);
  EXPECT_FALSE(watch.released_came_back);

  b.core->shutdown();
  a.core->shutdown();
}

}  // namespace
}  // namespace korvale::engine
