/*
 * Checks the mixer through a real sample ring: the tests add lanes, write constant or counting
 * samples and compare what drain returns. As 32768 scales to 1.0, a value of 8192 shows as 0.25
 * and 4096 as 0.125, and these sums are exact in float, so plain equality works. Expected sizes
 * count samples, two per frame.
 */
#include "core/audio/app_mixer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvale::audio {
namespace {

constexpr std::size_t kWindow = 1000;
constexpr std::size_t kLag = 100;

// Frames of one constant value on both channels.
std::vector<std::int16_t> frames(std::size_t n, std::int16_t value) {
  return std::vector<std::int16_t>(n * 2, value);
}

struct Rig {
  explicit Rig(std::size_t ring = 100000) : ring_ends(make_sample_ring(ring)) {}
  // Everything the ring holds, drained.
  std::vector<float> drain() {
    std::vector<float> out(ring_ends.second.available());
    ring_ends.second.pop(out);
    return out;
  }
  // Must stay declared before mixer, whose initializer reads the producer end.
  std::pair<RingProducer, RingConsumer> ring_ends;
  AppMixer mixer{ring_ends.first, kWindow, kLag};
};

TEST(AppMixer, OneLanePassesStraightThroughWithTheSampleScale) {
  Rig rig;
  rig.mixer.add_lane(7);
  const std::vector<std::int16_t> samples{-32768, 16384, 32767, 0, 1, -1};
  rig.mixer.write(7, samples);
  EXPECT_EQ(rig.drain(), (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f,
                                             1.0f / 32768.0f, -1.0f / 32768.0f}));
  rig.mixer.write(8, samples);  // no such lane
  EXPECT_TRUE(rig.drain().empty());
}

TEST(AppMixer, TwoLanesAreSummedOnceBothHaveWritten) {
  Rig rig;
  rig.mixer.add_lane(1);
  rig.mixer.add_lane(2);
  rig.mixer.write(1, frames(50, 8192));
  EXPECT_TRUE(rig.drain().empty());  // lane 2 has not caught up yet
  rig.mixer.write(2, frames(30, 4096));
  // Frames 0 to 29 are complete: 0.25 + 0.125 over 60 samples. The next 20 frames of lane 1 keep
  // waiting.
  EXPECT_EQ(rig.drain(), std::vector<float>(60, 0.375f));
  rig.mixer.write(2, frames(30, 4096));
  EXPECT_EQ(rig.drain(), std::vector<float>(40, 0.375f));  // lane 1 ended at frame 50
}

TEST(AppMixer, AnIdleLaneHoldsBackNoMoreThanTheLag) {
  Rig rig;
  rig.mixer.add_lane(1);
  rig.mixer.add_lane(2);
  rig.mixer.write(1, frames(kLag + 40, 8192));
  // Of 140 frames, the 40 that lie beyond the lag leave with lane 1 alone.
  EXPECT_EQ(rig.drain(), std::vector<float>(80, 0.25f));
  // The idle lane's late audio lands at the current position, not in the released past.
  rig.mixer.write(2, frames(10, 8192));
  // Lane 2 jumped from frame 0 to 40, so its 10 frames overlap pending ones of lane 1: 0.25 +
  // 0.25.
  EXPECT_EQ(rig.drain(), std::vector<float>(20, 0.5f));
}

TEST(AppMixer, SilenceKeepsALaneInTimeAndRemovalReleasesWhatWaited) {
  Rig rig;
  rig.mixer.add_lane(1);
  rig.mixer.add_lane(2);
  rig.mixer.write(1, frames(20, 8192));
  rig.mixer.write_silence(2, 10);
  // Silence moved lane 2 to frame 10, so 10 of the 20 waiting frames come out unchanged.
  EXPECT_EQ(rig.drain(), std::vector<float>(20, 0.25f));
  rig.mixer.remove_lane(2);
  EXPECT_EQ(rig.drain(), std::vector<float>(20, 0.25f));
  EXPECT_FALSE(rig.mixer.has_lane(2));
}

TEST(AppMixer, WritesLongerThanTheWindowKeepTheirOrder) {
  Rig rig;
  rig.mixer.add_lane(1);
  std::vector<std::int16_t> ramp;
  // The left channel counts the frames. All 2500 pass the 1000-frame window in five pieces of 500,
  // so slots are reused and a misplaced frame would show.
  for (int f = 0; f < 2500; ++f) ramp.insert(ramp.end(), {static_cast<std::int16_t>(f), 0});
  rig.mixer.write(1, ramp);
  const auto out = rig.drain();
  ASSERT_EQ(out.size(), 5000u);
  for (int f = 0; f < 2500; ++f) ASSERT_EQ(out[2 * f], static_cast<float>(f) / 32768.0f) << f;
}

TEST(AppMixer, AFullRingDropsTheNewestInWholeFrames) {
  Rig rig(7);  // room for three frames and one lone sample
  rig.mixer.add_lane(1);
  std::vector<std::int16_t> samples;
  for (std::int16_t v = 1; v <= 10; ++v) samples.push_back(v);
  rig.mixer.write(1, samples);
  auto out = rig.drain();
  // Five frames are offered, but 7 free slots round down to 6 samples, so the values 7 to 10 are
  // lost.
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out.back(), 6.0f / 32768.0f);
  rig.mixer.write(1, samples);  // mixed into cleared slots: nothing of before remains
  out = rig.drain();
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out.front(), 1.0f / 32768.0f);
}

}  // namespace
}  // namespace korvale::audio
