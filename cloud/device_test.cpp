/*
 * Runs the engine's Device adapter against an engine started on fakes in a temporary directory.
 * The fixture keeps one engine handle and a one-worker runtime in the role of the link's thread.
 * Each test builds its device from a copy of that handle, so what is changed through one side is
 * seen through the other, with polling waits because records arrive by publication.
 */
#include "cloud/device.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
  // Also runs after a SetUp that stopped at a failed assertion, when one or both of these are
  // still empty.
  void TearDown() override {
    if (link_) link_->shutdown();
    if (engine_) engine_->shutdown();
  }

  // Destruction goes in reverse order, so the runtime and the engine go before the fakes and the
  // directory.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::optional<engine::Dudezodazoz> engine_;
  std::optional<runtime::Runtime> link_;
};

TEST_F(EngineDeviceTest, ReadsTheLatestPublishedRecords) {
  EngineDevice device(*engine_);
  const auto first = device.snapshot();
  EXPECT_FALSE(first.device_name.empty());
  EXPECT_EQ(first.mode, std::nullopt);

  ASSERT_TRUE(engine_->set_mode(api::Mode::Standalone));
  EXPECT_TRUE(testkit::eventually([&] { return device.snapshot().mode == api::Mode::Standalone; }))
      << "the latest published snapshot";

  // Both sides are read again on each try, since a new frame may arrive between the two reads.
  EXPECT_TRUE(testkit::eventually([&] {
    return device.levels().peak_db == engine_->levels().latest().peak_db;
  })) << "the engine's meter frame";
}

TEST_F(EngineDeviceTest, ARefusedGoOnAirIsTheEnginesCoreError) {
  ASSERT_TRUE(engine_->set_mode(api::Mode::Standalone));
  EngineDevice device(*engine_);
  auto outcome = device.go_on_air(link_->handle()).wait_blocking_for(30s);
  // Three layers are unwrapped: the wait ended in time, the task itself did not fail, and the
  // innermost holds the engine's answer, here a refusal because no profile was saved.
  ASSERT_TRUE(outcome.has_value()) << "answered in time";
  ASSERT_TRUE(outcome->has_value()) << outcome->error().message();
  ASSERT_FALSE(outcome->value().has_value());
  EXPECT_EQ(outcome->value().error().code(), api::CoreError::Code::NoProfiles);
}

TEST_F(EngineDeviceTest, LocalStopReachesTheEngine) {
  EngineDevice device(*engine_);
  device.local_stop();
  EXPECT_TRUE(testkit::eventually([&] { return device.snapshot().local_stop; }));
}

}  // namespace
}  // namespace korvale::cloud
