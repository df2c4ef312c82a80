/*
 * Checks the tone's samples against a separate run of the same arithmetic, its schedule on a fake
 * clock, and the opened input on a real thread. In the schedule tests FakeToneClock records the
 * sleeps, injects a stall and requests the stop itself, so run_tone can run on the test's own
 * thread and end at a known block.
 */
#include "core/audio/tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <vector>

#include "testing/log_capture.hpp"
#include "testing/manual_clock.hpp"

namespace korvale::audio {
namespace {

using namespace std::chrono_literals;

// Repeats the generator's additions and wraps instead of multiplying frame by step, because the
// two would round differently and the samples are compared for equality.
float expected_sample(std::size_t frame) {
  double phase = 0;
  for (std::size_t i = 0; i < frame; ++i) {
    phase += 0.05759586531581288;
    if (phase > 2 * 3.141592653589793) phase -= 2 * 3.141592653589793;
  }
  return static_cast<float>(std::sin(phase) * 0.25118863582611084);
}

TEST(ToneGenerator, WritesA440HzSineOnBothChannelsAndSkipsWithoutAdvancing) {
  // After the first block is popped, the second starts at slot 960 and has 940 slots before the
  // end, so its last 20 samples wrap and exercise the second region.
  auto [producer, consumer] = make_sample_ring(1900);
  ToneGenerator tone;
  ASSERT_TRUE(tone.write_block(producer));
  ASSERT_FALSE(tone.write_block(producer));  // 940 free slots: no room for a block
  std::vector<float> first(960);
  ASSERT_EQ(consumer.pop(first), 960u);
  ASSERT_TRUE(tone.write_block(producer));
  std::vector<float> second(960);
  ASSERT_EQ(consumer.pop(second), 960u);

  for (std::size_t f = 0; f < 480; ++f) {
    EXPECT_EQ(first[2 * f], expected_sample(f));
    EXPECT_EQ(first[2 * f + 1], first[2 * f]);
    // The skipped block did not move the phase: the second block continues the first.
    EXPECT_EQ(second[2 * f], expected_sample(480 + f));
  }
  // A block spans 4.4 periods, so some sample comes close to the peak.
  EXPECT_NEAR(*std::max_element(first.begin(), first.end()), 0.2512f, 1e-3f);
}

class FakeToneClock final : public testkit::ManualClock {
 public:
  void sleep_until(SteadyTime deadline) override {
    sleeps.push_back(deadline - start);
    ManualClock::sleep_until(deadline);
    // The extra advance comes after the sleep, so the thread sees a late wake. Sleeps are counted
    // from 1, so a stall_at or stop_after of 0 never matches.
    if (sleeps.size() == stall_at) advance(stall);
    if (sleeps.size() == stop_after) stop.request_stop();
  }

  const SteadyTime start = kSteadyStart;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::size_t stall_at = 0;
  std::chrono::milliseconds stall{0};
  std::size_t stop_after = 0;
  std::stop_source stop;
};

TEST(ToneSchedule, AbsoluteDeadlinesCatchUpAfterAStall) {
  auto [producer, consumer] = make_sample_ring(kToneRingSamples);
  auto health = InputHealth::create(std::make_shared<testkit::ManualClock>());
  FakeToneClock clock;
  clock.stall_at = 3;  // the thread wakes 35 ms late after the third sleep
  clock.stall = 35ms;
  clock.stop_after = 6;
  run_tone(clock.stop.get_token(), producer, *health, clock);

  // Blocks 4, 5 and 6 were already due after the stall and ran without sleeping.
  const std::vector<std::chrono::nanoseconds> want{10ms, 20ms, 30ms, 70ms, 80ms, 90ms};
  EXPECT_EQ(clock.sleeps, want);
  // Ten blocks: exactly 480 frames per 10 ms of schedule.
  EXPECT_EQ(consumer.available(), 10u * 960u);
}

TEST(ToneSchedule, StalledConsumerSkipsBlocksButKeepsTouching) {
  auto [producer, consumer] = make_sample_ring(kToneRingSamples);
  // Leaves 500 free slots, short of the 960 a block needs.
  std::vector<float> fill(kToneRingSamples - 500, 0.0f);
  producer.push(fill);
  auto health_clock = std::make_shared<testkit::ManualClock>();
  auto health = InputHealth::create(health_clock);
  // Health runs on its own clock, which run_tone does not advance, so the silence can only return
  // to zero through touch.
  health_clock->advance(3s);
  ASSERT_EQ(health->silent_for(), 3s);

  FakeToneClock clock;
  clock.stop_after = 4;
  run_tone(clock.stop.get_token(), producer, *health, clock);
  EXPECT_EQ(consumer.available(), fill.size());  // no room for a block: nothing written
  EXPECT_EQ(health->silent_for(), 0ns);
}

TEST(OpenTone, RunsOnItsThreadAndStopsWithTheInput) {
  korvale::testkit::LogCapture logs;
  {
    OpenInput input = open_tone();
    EXPECT_EQ(input.name, "korvale:tone");
    EXPECT_EQ(input.rate, 48000u);
    EXPECT_EQ(input.channels, 2u);
    EXPECT_FALSE(input.loopback);
    EXPECT_EQ(input.consumer.capacity(), 192000u);
    // The first block is due at once.
    while (input.consumer.available() == 0) std::this_thread::sleep_for(1ms);
    // Blocks are committed whole and nothing has been popped, so the count is a multiple of 960
    // however many blocks have arrived.
    EXPECT_EQ(input.consumer.available() % 960, 0u);
  }
  auto entries = logs.entries();
  ASSERT_TRUE(logs.contains(log::Level::info, "dev tone input opened"));
  // Other messages may have been captured too, so only the entry under test is examined.
  for (const auto& e : entries) {
    if (e.message != "dev tone input opened") continue;
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].name, "device");
    EXPECT_EQ(e.fields[0].value, "korvale:tone");
    EXPECT_EQ(e.fields[1].name, "sample_rate");
    EXPECT_EQ(e.fields[1].value, "48000");
  }
}

}  // namespace
}  // namespace korvale::audio
