/*
 * Checks that the fakes behave like the parts they replace. The first test follows a sink from
 * spawn to drop, and its steps share one Signals object, so the counts add up and their order
 * matters. The second sets a refused encoder against a real one.
 */
#include <gtest/gtest.h>

#include <future>

#include "testing/engine/fake_encoder_factory.hpp"
#include "testing/engine/fake_sinks.hpp"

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

  // Clears any mark left by the spawn, so the check below sees only what the change to "connected"
  // raised.
  signals->take_dirty();
  // Offered once before and once after the connection; only the second offer is queued, hence the
  // single frame below.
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
  // One connection from "a" and one from "b", which start_in connected during its spawn.
  EXPECT_EQ(signals->sink_connects.load(), 2u);

  const auto refused = factory.spawn(sink_spec("refused"), signals);
  ASSERT_FALSE(refused);
  EXPECT_EQ(api::to_string(refused.error()), "spawn sink thread");

  sink->reset();
  EXPECT_TRUE(sender->stop_signalled()) << "dropping a sink stops its sender";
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
  // The refused 64 is listed too, in the order of the calls.
  EXPECT_EQ(encoders.requested(), (std::vector<std::uint32_t>{64, 128}));
}

}  // namespace
}  // namespace korvale::testkit
