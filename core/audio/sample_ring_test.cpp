/*
 * Drives the ring through its two ends. Single-threaded cases on tiny rings pin down the exact
 * counts, the wrap and the moment of publishing; a run with a writer thread then checks order and
 * completeness while both ends work at once.
 */
#include "core/audio/sample_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace korvale::audio {
namespace {

// All 7 slots are usable: none is kept empty to tell a full ring from an empty one, and the size
// need not be a power of two.
TEST(SampleRing, CapacityIsExactAndFullRingTakesNothing) {
  auto [producer, consumer] = make_sample_ring(7);
  EXPECT_EQ(producer.capacity(), 7u);
  std::vector<float> in(10);
  std::iota(in.begin(), in.end(), 1.0f);
  EXPECT_EQ(producer.push(in), 7u);
  EXPECT_EQ(producer.free_slots(), 0u);
  EXPECT_EQ(producer.push(in), 0u);
  EXPECT_EQ(consumer.available(), 7u);
  std::vector<float> out(10, 0.0f);
  EXPECT_EQ(consumer.pop(out), 7u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 7),
            std::vector<float>(in.begin(), in.begin() + 7));
}

TEST(SampleRing, WrapsAroundInTwoRegions) {
  auto [producer, consumer] = make_sample_ring(8);
  std::vector<float> six{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(producer.push(six), 6u);
  std::vector<float> out(4);
  // Leaves 5 and 6 in slots 4 and 5, with the next write going to slot 6.
  ASSERT_EQ(consumer.pop(out), 4u);

  // 6 free slots: 2 at the end of the buffer, then 4 at its start.
  RingRegions free = producer.free_regions(100);
  EXPECT_EQ(free.first.size(), 2u);
  EXPECT_EQ(free.second.size(), 4u);
  std::vector<float> more{7, 8, 9, 10, 11};
  // 7 and 8 fill slots 6 and 7; 9, 10 and 11 go on in slots 0 to 2.
  ASSERT_EQ(producer.push(more), 5u);

  RingRegions readable = consumer.readable(100);
  EXPECT_EQ(readable.first.size(), 4u);  // 5, 6, 7, 8 up to the end
  EXPECT_EQ(readable.second.size(), 3u);
  std::vector<float> all(7);
  ASSERT_EQ(consumer.pop(all), 7u);
  EXPECT_EQ(all, (std::vector<float>{5, 6, 7, 8, 9, 10, 11}));
}

TEST(SampleRing, CommitPublishesOnlyWhatWasWritten) {
  auto [producer, consumer] = make_sample_ring(4);
  RingRegions free = producer.free_regions(3);
  ASSERT_EQ(free.size(), 3u);
  free.first[0] = 0.5f;
  free.first[1] = -0.5f;
  EXPECT_EQ(consumer.available(), 0u);  // nothing visible before the commit
  // Committing fewer samples than the region offered is allowed; the third slot simply stays free.
  producer.commit(2);
  EXPECT_EQ(consumer.available(), 2u);
  RingRegions r = consumer.readable(10);
  EXPECT_EQ(r.first[0], 0.5f);
  EXPECT_EQ(r.first[1], -0.5f);
}

// Two threads move a long sequence through a ring of an odd size with uneven chunks; the
// consumer must see every sample exactly once and in order.
TEST(SampleRing, StressAcrossTwoThreadsKeepsEverySampleInOrder) {
  constexpr std::uint64_t kTotal = 2'000'003;
  auto [producer, consumer] = make_sample_ring(1021);

  std::thread writer([&producer = producer] {
    std::vector<float> chunk;
    std::uint64_t next = 0;
    std::size_t size = 1;
    while (next < kTotal) {
      chunk.clear();
      for (std::size_t i = 0; i < size && next + i < kTotal; ++i) {
        // Integers below 65536 are exact as floats, so the reader can cast back and compare
        // without tolerance.
        chunk.push_back(static_cast<float>((next + i) % 65536));
      }
      // push may take only part of the chunk. Advancing by the count taken makes the next chunk
      // start at the first sample refused, so none is lost or sent twice.
      next += producer.push(chunk);
      // Sizes run 1, 14, 27 and so on and stay at or below 712, so that chunks keep meeting the
      // ring's end at different offsets.
      size = size % 700 + 13;
    }
  });

  std::uint64_t seen = 0;
  std::uint64_t checksum = 0;
  std::uint64_t expected_checksum = 0;
  bool in_order = true;
  std::vector<float> out(333);
  while (seen < kTotal) {
    const std::size_t n = consumer.pop(out);
    for (std::size_t i = 0; i < n; ++i) {
      const auto value = static_cast<std::uint64_t>(out[i]);
      in_order = in_order && value == (seen + i) % 65536;
      // Multiplying before adding makes the sum depend on order as well as on content; both sums
      // wrap alike in unsigned arithmetic.
      checksum = checksum * 31 + value;
      expected_checksum = expected_checksum * 31 + (seen + i) % 65536;
    }
    seen += n;
  }
  // The writer uses producer by reference, so it must finish before the test's scope ends.
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(checksum, expected_checksum);
  EXPECT_EQ(consumer.available(), 0u);
}

}  // namespace
}  // namespace korvale::audio
