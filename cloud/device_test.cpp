#include "cloud/device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;

class EngineDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = engine::Dudezodazoz::start(testkit::engine_options(dir_.path()), fakes_.deps());
    ASSERT_TRUE(engine) << json::to_text(engine.error());
    engine_.emplace(std::move(*engine));
    auto rt = runtime::Runtime::create({.name = "cloud-link", .workers = 1});
    ASSERT_TRUE(rt) << rt.error();
    link_.emplace(std::move(*rt));
  }
  void TearDown() override {
    if (link_) link_->shutdown();
    if (engine_) engine_->shutdown();
  }

  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::optional<engine::Dudezodazoz> engine_;
  std::optional<runtime::Runtime> link_;
};

TEST_F(EngineDeviceTest, ReadsThePublishedRecordsAsJsonValues) {
  EngineDevice device(*engine_);
  const auto first = device.snapshot();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.object.size(), 33u);
  ASSERT_NE(first.find("deviceName"), nullptr);
  EXPECT_TRUE(first.find("deviceName")->is_string());
  ASSERT_NE(first.find("mode"), nullptr);
  EXPECT_TRUE(first.find("mode")->is_null());

  ASSERT_TRUE(engine_->set_mode(api::Mode::Standalone));
  EXPECT_TRUE(testkit::eventually([&] {
    const auto snapshot = device.snapshot();
    const auto* mode = snapshot.find("mode");
    return mode && mode->is_string() && mode->string == "standalone";
  })) << "the latest published snapshot";

  const auto levels = device.levels();
  ASSERT_TRUE(levels.is_object());
  for (const char* key : {"rmsDb", "peakDb", "gainReductionDb", "loudnessLufs", "agcGainDb"}) {
    EXPECT_NE(levels.find(key), nullptr) << key;
  }
}

// A refused go-on-air comes back as the CoreError's JSON text, which the dashboard gets.
TEST_F(EngineDeviceTest, ARefusedGoOnAirIsTheCoreErrorsJsonText) {
  ASSERT_TRUE(engine_->set_mode(api::Mode::Standalone));
  EngineDevice device(*engine_);
  auto outcome = device.go_on_air(link_->handle()).wait_blocking_for(30s);
  ASSERT_TRUE(outcome.has_value()) << "answered in time";
  ASSERT_TRUE(outcome->has_value()) << outcome->error().message();
  ASSERT_FALSE(outcome->value().has_value());
  const auto error = json::from_text<api::CoreError>(outcome->value().error());
  ASSERT_TRUE(error) << outcome->value().error();
  EXPECT_EQ(error->code(), api::CoreError::Code::NoProfiles);
}

TEST_F(EngineDeviceTest, LocalStopReachesTheEngine) {
  EngineDevice device(*engine_);
  device.local_stop();
  EXPECT_TRUE(testkit::eventually([&] {
    const auto snapshot = device.snapshot();
    const auto* stopped = snapshot.find("localStop");
    return stopped && stopped->kind == json::Value::Kind::boolean && stopped->boolean;
  }));
}

}  // namespace
}  // namespace korvale::cloud
