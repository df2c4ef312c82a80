// End to end: an engine that was on air comes back on air from its saved state while the
// service is down, keeps streaming through the outage, and follows the service again once it
// answers.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/audio/tone.hpp"
#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/secret_keys.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/icecast/icecast_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

constexpr std::string_view kDevice = "dev-1";
const std::string kMount = "/live";

testkit::ServiceConfig config_for(const testkit::IcecastServer& icecast) {
  testkit::ServiceConfig config;
  config.source_password = icecast.options().source_password;
  config.streams.at(0).mount = kMount;
  config.targets.at(0).host = icecast.host();
  config.targets.at(0).port = icecast.port();
  return config;
}

// With the tone as the input: these engines have no other.
testkit::DesiredState wanted(api::Role role) {
  testkit::DesiredState d;
  d.role = role;
  d.input_device = std::string(audio::kToneId);
  return d;
}

class CloudResume : public ::testing::Test {
 protected:
  void SetUp() override {
    // Quick retries, so that the outage sees several failed reports.
    fakes_.timing.heartbeat_min = 200ms;
    fakes_.timing.retry_unreachable = 200ms;
    auto up = icecast_.start();
    ASSERT_TRUE(up) << up.error();
  }
  void TearDown() override {
    if (core_) core_->shutdown();
  }

  void start(const std::string& url) {
    auto options = testkit::engine_options(dir_.path());
    options.backend_url = url;
    options.dev_inputs = true;
    auto deps = fakes_.deps();
    deps.start_audio = [](AudioStart start) {
      start.settings.input = std::string(audio::kToneId);
      start.settings.dev_inputs = true;
      return start_system_audio(std::make_shared<const audio::Inputs>(nullptr), std::move(start));
    };
    deps.sink_factory = nullptr;
    deps.encoder_factory = nullptr;
    auto started = Core::start(options, false, deps);
    ASSERT_TRUE(started) << to_string(started.error());
    core_ = *started;
  }
  bool streaming() const {
    const auto statuses = core_->sinks().statuses(false);
    return !statuses.empty() && statuses.front().state == api::SinkState::Connected;
  }

  testkit::IcecastServer icecast_;
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();  // its keyring outlives a run
  std::shared_ptr<Core> core_;
};

TEST_F(CloudResume, StreamsThroughAnOutageFromTheCachedStateAndFollowsTheServiceOnceBack) {
  auto service = testkit::FakeService::start();
  const int port = service->port();
  const std::string url = service->url();
  service->radio().set_config(config_for(icecast_));
  service->radio().set_next_heartbeat_s(0.2);
  const auto token = service->radio().add_device(std::string(kDevice));
  service->radio().set_desired(kDevice, wanted(api::Role::Standby));

  // A first run puts the device on air and leaves it so in its saved state.
  start(url);
  ASSERT_TRUE(core_->secrets().set(kDeviceTokenKey, token).result);
  core_->with_state([&](State& s) {
    s.token = token;
    s.persisted.device_id = std::string(kDevice);
    s.persisted.backend_url = url;
    s.persisted.mode = api::Mode::Korvale;
    s.login_generation = 1;
  });
  auto went = core_->start_task(&flows::go_on_air).wait_blocking();
  ASSERT_TRUE(went && *went);
  ASSERT_TRUE(icecast_.wait_for_mount(kMount, true, 60s)) << icecast_.log_text();
  core_->shutdown();
  core_.reset();
  ASSERT_TRUE(icecast_.wait_for_mount(kMount, false, 30s));

  // The service goes down; the device starts again and goes back on air by itself.
  service.reset();
  testkit::LogCapture logs;
  start(url);
  EXPECT_TRUE(logs.contains("resuming on air from the cached state"));
  ASSERT_TRUE(icecast_.wait_for_mount(kMount, true, 60s)) << icecast_.log_text();
  ASSERT_TRUE(eventually([&] { return streaming(); }, 60s));
  // Several reports fail meanwhile; the outage is logged once and the stream goes on.
  ASSERT_TRUE(eventually([&] { return logs.count("next heartbeat") >= 4; }));
  EXPECT_EQ(logs.count("(broadcast unaffected)"), 1u);
  EXPECT_TRUE(logs.contains("backend unreachable"));
  EXPECT_TRUE(streaming());
  EXPECT_EQ(core_->role(), api::Role::OnAir);
  EXPECT_FALSE(logs.contains("backend reachable"));

  // Back at its address, with the same device and token; it wants the device on standby by a
  // revision newer than any the device has handled.
  service = testkit::FakeService::start_at(port);
  auto& radio = service->radio();
  radio.set_config(config_for(icecast_));
  radio.set_next_heartbeat_s(0.2);
  ASSERT_EQ(radio.add_device(std::string(kDevice)), token);
  const auto applied =
      core_->with_state([](const State& s) { return s.persisted.role_state.applied_rev; });
  while (radio.desired_rev(kDevice) <= applied)
    radio.set_desired(kDevice, wanted(api::Role::OnAir));
  EXPECT_TRUE(eventually([&] { return logs.contains("backend reachable"); }));
  EXPECT_TRUE(streaming());
  radio.set_desired(kDevice, wanted(api::Role::Standby));
  EXPECT_TRUE(eventually([&] { return core_->role() == api::Role::Standby; }));
  EXPECT_TRUE(icecast_.wait_for_mount(kMount, false, 30s)) << "the stream did not stop";
  EXPECT_EQ(logs.count("(broadcast unaffected)"), 1u);
}

}  // namespace
}  // namespace korvale::engine
