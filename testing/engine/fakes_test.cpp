#include <gtest/gtest.h>

#include <future>

#include "testing/engine/fake_encoder_factory.hpp"
#include "testing/engine/fake_sinks.hpp"
#include "testing/keyring/fake_keyring.hpp"

namespace korvale::testkit {
namespace {

using namespace std::chrono_literals;
using api::SinkState;

TEST(FakeSinks, ReportAsRealSendersDo) {
  auto signals = std::make_shared<api::Signals>();
  FakeSinkFactory factory;
  factory.fail_spawn("refused");
  auto sink = factory.spawn(sink_spec("a"), signals);
  ASSERT_TRUE(sink);
  auto sender = factory.sender("a");
  EXPECT_EQ((*sink)->status(false).state, SinkState::Connecting);

  signals->take_dirty();
  const auto frame = std::make_shared<const std::vector<std::uint8_t>>(417, 0);
  (*sink)->feed().offer(frame);
  sender->set_state(SinkState::Connected);
  (*sink)->feed().offer(frame);
  EXPECT_TRUE((*sink)->is_connected());
  EXPECT_TRUE((*sink)->connected_since());
  EXPECT_EQ(signals->sink_connects.load(), 1u);
  EXPECT_TRUE(signals->take_dirty());
  EXPECT_EQ(sender->take_frames(), 1u) << "frames are taken only while connected";

  factory.start_in(SinkState::Connected);
  ASSERT_TRUE(factory.spawn(sink_spec("b"), signals));
  EXPECT_EQ(signals->sink_connects.load(), 2u);

  const auto refused = factory.spawn(sink_spec("refused"), signals);
  ASSERT_FALSE(refused);
  EXPECT_EQ(api::to_string(refused.error()), "spawn sink thread");

  sink->reset();
  EXPECT_TRUE(sender->stop_signalled()) << "dropping a sink stops its sender";
}

TEST(FakeKeyring, AnswersFailsOrHangsUntilReleased) {
  auto keyring = std::make_shared<FakeKeyring>();
  EXPECT_TRUE(std::holds_alternative<secrets::KrMissing>(keyring->get("device-token/0a1b2c3d")));
  ASSERT_TRUE(keyring->set("device-token/0a1b2c3d", "t0ken"));
  const auto found = keyring->get("device-token/0a1b2c3d");
  ASSERT_TRUE(std::holds_alternative<secrets::KrFound>(found));
  EXPECT_EQ(std::get<secrets::KrFound>(found).value, "t0ken");

  keyring->set_mode(FakeKeyring::Op::Get, FakeKeyring::Mode::Fail);
  const auto failed = keyring->get("device-token/0a1b2c3d");
  ASSERT_TRUE(std::holds_alternative<secrets::KrFailed>(failed));
  EXPECT_EQ(std::get<secrets::KrFailed>(failed).error, FakeKeyring::kFailure);
  EXPECT_TRUE(keyring->remove("device-token/0a1b2c3d")) << "the other operations still answer";

  keyring->set_mode(FakeKeyring::Mode::Hang);
  auto late =
      std::async(std::launch::async, [keyring] { return keyring->set("probe/0a1b2c3d", "late"); });
  ASSERT_TRUE(keyring->wait_hanging(1, 10s));
  EXPECT_EQ(late.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(keyring->stored("probe/0a1b2c3d"));
  keyring->release();
  EXPECT_TRUE(late.get());
  EXPECT_EQ(keyring->stored("probe/0a1b2c3d"), "late") << "a released write still lands";
}

TEST(FakeEncoderFactory, FailsForTheChosenBitrateOnly) {
  FakeEncoderFactory encoders;
  encoders.fail_for(64);
  const auto failed = encoders.create(64, 44100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), FakeEncoderFactory::kFailure);
  const auto made = encoders.create(128, 44100);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->bitrate(), 128u);
  EXPECT_EQ(encoders.requested(), (std::vector<std::uint32_t>{64, 128}));
}

}  // namespace
}  // namespace korvale::testkit
