/*
 * Tests the meter channel on one thread and across several. The cases cover which frame and
 * version a reader sees, that frames are never mixed while the writer runs at full speed, and that
 * waiting readers wake for a frame and for the close.
 */
#include "core/api/levels_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace korvale::api {
namespace {

api::Levels frame_of(float v, bool loudness) {
  api::Levels l{.rms_db = {v, v},
                .peak_db = {v, v},
                .gain_reduction_db = v,
                .loudness_lufs = std::nullopt,
                .agc_gain_db = v};
  if (loudness) l.loudness_lufs = v;
  return l;
}

TEST(LevelsChannel, HoldsTheInitialFrameThenTheLatest) {
  auto [tx, rx] = make_levels_channel();
  EXPECT_EQ(rx.latest().rms_db[0], -120.0f);
  EXPECT_FALSE(rx.latest().loudness_lufs.has_value());
  EXPECT_EQ(rx.version(), 0u);
  tx.publish(frame_of(-3.5f, true));
  // Has no loudness, so the value from the frame before must not shine through.
  tx.publish(frame_of(-7.25f, false));
  const LevelsReceiver copy = rx;
  EXPECT_EQ(copy.version(), 2u);
  EXPECT_EQ(copy.latest().peak_db[1], -7.25f);
  EXPECT_FALSE(copy.latest().loudness_lufs.has_value());
  tx.publish(frame_of(-1.0f, true));
  EXPECT_EQ(rx.latest().loudness_lufs, -1.0f);
}

// Every published frame carries one value in all its fields: a reader must never see a mix.
TEST(LevelsChannel, ReadersNeverSeeAHalfWrittenFrame) {
  auto [tx, rx] = make_levels_channel(frame_of(0.0f, true));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, rx = rx] {
      while (!done.load()) {
        const api::Levels l = rx.latest();
        const float v = l.rms_db[0];
        // An absent loudness also differs from v and would count as torn.
        if (l.rms_db[1] != v || l.peak_db[0] != v || l.peak_db[1] != v ||
            l.gain_reduction_db != v || l.agc_gain_db != v || l.loudness_lufs != v) {
          ++torn;
        }
      }
    });
  }
  // Whole numbers up to 200000 are exact in a float, so the comparisons need no tolerance.
  for (int i = 1; i <= 200000; ++i) tx.publish(frame_of(static_cast<float>(i), true));
  done = true;
  // Destroying the jthreads joins them, so torn is final afterwards. Without done set first, this
  // would never return.
  readers.clear();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(rx.latest().rms_db[0], 200000.0f);
}

// A waiting reader wakes for each publication and ends when the sender is dropped; publishing
// with nobody waiting needs no reader at all.
TEST(LevelsChannel, WaitersWakeOnPublicationAndOnClose) {
  auto [tx, rx] = make_levels_channel();
  tx.publish(frame_of(-60.0f, false));
  EXPECT_TRUE(rx.wait_for_change(0));  // already newer: no wait

  // The optional lets the test destroy the sender at a chosen moment.
  std::optional<LevelsSender> sender(std::move(tx));
  std::atomic<int> woken{0};
  std::atomic<bool> ended{false};
  // The version is captured before the thread starts, so a frame published before its first wait
  // is not missed.
  std::jthread reader([&, rx = rx, seen = rx.version()]() mutable {
    while (rx.wait_for_change(seen)) {
      seen = rx.version();
      ++woken;
    }
    ended = true;
  });
  for (int i = 0; i < 3; ++i) {
    // Waits for the reader after each frame, as two quick publications could wake it just once.
    const int before = woken.load();
    sender->publish(frame_of(static_cast<float>(i), false));
    while (woken.load() == before) std::this_thread::yield();
  }
  EXPECT_FALSE(ended.load());
  EXPECT_FALSE(rx.closed());
  sender.reset();
  reader.join();
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(rx.closed());
  EXPECT_EQ(rx.latest().rms_db[0], 2.0f);  // the last frame stays readable
  // The version is unchanged and the channel closed, so this returns without blocking.
  EXPECT_FALSE(rx.wait_for_change(rx.version()));
}

}  // namespace
}  // namespace korvale::api
