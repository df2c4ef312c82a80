/*
 * Checks the frame queue and the SinkFeed in front of it, with real threads and real time.
 * Single-threaded cases fix order, capacity and status; the threaded ones let a producer act once
 * the consumer has announced its sleep, which they read from the sleeps() counter. Frames carry
 * one repeated byte, so a popped frame shows which push it came from. Threads are declared after
 * the queue they use, so they are joined before it is destroyed.
 */
#include "core/encoder/frame_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/encoder/sink_feed.hpp"

namespace korvale::encoder {
namespace {

using namespace std::chrono_literals;
using Status = FrameQueue::Status;

Frame frame_of(std::uint8_t byte, std::size_t size = 4) {
  return std::make_shared<const std::vector<std::uint8_t>>(size, byte);
}

TEST(FrameQueue, HoldsThreeSecondsOfAudio) {
  struct Case {
    std::uint32_t rate;
    std::size_t frames;
  };
  // At 44100 Hz a frame lasts 1152 / 44100 = 26.12 ms, and 3 s / 26.12 ms = 114.8 rounds up to
  // 115. Half the rate with 576 samples a frame gives the same 115. The rates 4000 and 0 are
  // raised to 8000, hence 42.
  const Case cases[] = {{48000, 125}, {44100, 115}, {32000, 84}, {22050, 115},
                        {16000, 84},  {8000, 42},   {4000, 42},  {0, 42}};
  for (const auto& c : cases) EXPECT_EQ(frame_queue_capacity(c.rate), c.frames) << c.rate;
}

TEST(FrameQueue, KeepsOrderRefusesWhenFullAndDisconnectsWithoutProducers) {
  FrameQueue queue(3);
  queue.add_producer();
  for (std::uint8_t i = 0; i < 3; ++i)
    EXPECT_EQ(queue.try_push(frame_of(i)), FrameQueue::Push::queued);
  EXPECT_EQ(queue.try_push(frame_of(9)), FrameQueue::Push::full);

  auto first = queue.receive_for(0ms);
  ASSERT_EQ(first.status, Status::frame);
  EXPECT_EQ((*first.frame)[0], 0);
  // The pop of position 0 set that slot's sequence to 3, which is what the push at position 3
  // looks for in slot 3 % 3 = 0.
  EXPECT_EQ(queue.try_push(frame_of(3)), FrameQueue::Push::queued);  // room again, wrapping

  queue.remove_producer();
  for (std::uint8_t want : {1, 2, 3}) {  // queued before the producer left: still delivered
    auto got = queue.receive_for(0ms);
    ASSERT_EQ(got.status, Status::frame);
    EXPECT_EQ((*got.frame)[0], want);
  }
  EXPECT_EQ(queue.receive_for(1s).status, Status::disconnected);  // at once, not after 1 s

  queue.close();
  EXPECT_EQ(queue.try_push(frame_of(4)), FrameQueue::Push::closed);
}

TEST(FrameQueue, WaitsForAFrameUpToItsTimeOut) {
  FrameQueue queue(8);
  queue.add_producer();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.receive_for(30ms).status, Status::timed_out);
  // receive_for looks at its deadline again after every wake-up, so an early return of the futex
  // can't make it answer timed_out too soon.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::jthread producer([&] {
    std::this_thread::sleep_for(20ms);
    queue.try_push(frame_of(7));
  });
  auto got = queue.receive_for(10s);
  ASSERT_EQ(got.status, Status::frame);
  EXPECT_EQ((*got.frame)[0], 7);
}

// Spins until the consumer has gone to sleep `n` times (generous: a loaded machine).
void await_sleeps(const FrameQueue& queue, std::uint64_t n) {
  // Gives up without failing. The limit is shorter than the 60 s waits of the callers, so the
  // producer still acts and their assertions report the result.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (queue.sleeps() < n && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
}

TEST(FrameQueue, ProducersWakeTheConsumerOnlyWhileItSleeps) {
  FrameQueue queue(8);
  queue.add_producer();
  // These pushes move the bell but find the sleeping flag unset, so they return before the futex
  // call.
  for (std::uint8_t i = 0; i < 5; ++i) queue.try_push(frame_of(i));
  EXPECT_EQ(queue.wake_calls(), 0u);  // nobody sleeps: no system call
  for (int i = 0; i < 5; ++i) EXPECT_EQ(queue.receive_for(0ms).status, Status::frame);
  EXPECT_EQ(queue.sleeps(), 0u);

  std::jthread producer([&] {
    await_sleeps(queue, 1);
    // The sleep is counted just before the futex wait, with the sleeping flag already set. A push
    // that lands between the two still counts as a wake call, and the wait then returns at once
    // because the bell has moved.
    queue.try_push(frame_of(7));
  });
  const auto got = queue.receive_for(60s);
  ASSERT_EQ(got.status, Status::frame);
  EXPECT_EQ((*got.frame)[0], 7);
  EXPECT_EQ(queue.wake_calls(), 1u);
}

TEST(FrameQueue, AnInterruptEndsTheWaitsForGood) {
  FrameQueue queue(8);
  queue.add_producer();
  std::jthread stopper([&] {
    await_sleeps(queue, 1);
    queue.interrupt();
  });
  EXPECT_EQ(queue.receive_for(60s).status, Status::interrupted);
  stopper.join();
  // The interrupt flag is never cleared, so both later waits return before they reach a sleep and
  // the count stays at 1.
  queue.idle_for(60s);  // at once
  EXPECT_EQ(queue.receive_for(60s).status, Status::interrupted);
  EXPECT_EQ(queue.sleeps(), 1u);
}

TEST(FrameQueue, AnIdleWaitSleepsThroughItsTimeOutAndDropsWhatArrives) {
  FrameQueue queue(8);
  queue.add_producer();
  queue.try_push(frame_of(1));
  // Frame 1 is dropped before the first sleep, as idle_for empties the queue at the start of each
  // round.
  queue.idle_for(50ms);
  EXPECT_FALSE(queue.try_pop());
  EXPECT_LE(queue.sleeps(), 2u);  // one sleep for the whole wait (an early wake-up is allowed)

  queue.remove_producer();  // disconnected: an idle wait still sleeps instead of spinning
  const auto slept = queue.sleeps();
  // The wake condition of idle_for leaves out the producer count. With it, a disconnected queue
  // would be ready at once and the loop would spin until the deadline.
  queue.idle_for(50ms);
  EXPECT_GE(queue.sleeps(), slept + 1);
  EXPECT_LE(queue.sleeps(), slept + 2);
}

TEST(FrameQueue, ManyProducersLoseNothingThatWasQueued) {
  FrameQueue queue(64);
  constexpr int kProducers = 4, kEach = 5000;
  std::atomic<int> queued{0};
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Counted here and not inside the thread: otherwise the receive loop below could start with no
    // producers registered and stop as disconnected.
    queue.add_producer();
    producers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        while (queue.try_push(frame_of(1)) != FrameQueue::Push::queued) std::this_thread::yield();
        // Added before the producer signs off, so the total is complete once the consumer has seen
        // the producer count reach 0.
        ++queued;
      }
      queue.remove_producer();
    });
  }
  int received = 0;
  while (queue.receive_for(5s).status == Status::frame) ++received;
  // The 20000 frames pass through 64 slots, so the ring wraps over 300 times and producers often
  // meet a full queue.
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_EQ(queued.load(), kProducers * kEach);
}

TEST(SinkFeed, OffersOnlyWhileAcceptingAndStopsAtTheFirstOverflow) {
  auto queue = std::make_shared<FrameQueue>(2);
  auto gate = std::make_shared<FeedGate>();
  const SinkFeed feed(queue, gate);

  feed.offer(frame_of(1));  // not accepting yet: ignored
  EXPECT_FALSE(queue->try_pop());

  gate->accepting = true;
  // The copy shares queue and gate with the original: frames 1 and 2 through different feeds fill
  // the same two slots.
  const SinkFeed copy = feed;
  feed.offer(frame_of(1));
  copy.offer(frame_of(2));
  EXPECT_FALSE(gate->overflow);
  feed.offer(frame_of(3));  // full
  EXPECT_TRUE(gate->overflow);
  EXPECT_FALSE(gate->accepting);
  EXPECT_EQ((**queue->try_pop())[0], 1);
  // Popping frame 1 freed a slot, so only the closed gate can keep frame 4 out.
  feed.offer(frame_of(4));  // room again, but no longer accepted
  EXPECT_EQ((**queue->try_pop())[0], 2);
  EXPECT_FALSE(queue->try_pop());
}

// The frames of one block wake a sleeping sender once, also when the queue fills among them.
TEST(SinkFeed, ABlockOfFramesWakesTheSenderOnce) {
  auto queue = std::make_shared<FrameQueue>(2);
  auto gate = std::make_shared<FeedGate>();
  gate->accepting = true;
  const SinkFeed feed(queue, gate);
  const std::vector<Frame> block{frame_of(1), frame_of(2), frame_of(3)};

  std::jthread producer([&] {
    // Offering earlier could find the consumer awake, and then no wake call would be counted.
    await_sleeps(*queue, 1);
    feed.offer(block);
  });
  const auto got = queue->receive_for(60s);
  // The consumer can return while offer is still running; after the join the whole block, the
  // overflow flag and the wake count are settled.
  producer.join();
  ASSERT_EQ(got.status, Status::frame);
  EXPECT_EQ((*got.frame)[0], 1);
  EXPECT_EQ((**queue->try_pop())[0], 2);
  EXPECT_FALSE(queue->try_pop());  // the third found the queue full
  EXPECT_TRUE(gate->overflow);
  EXPECT_EQ(queue->wake_calls(), 1u);
}

TEST(SinkFeed, TheQueueDisconnectsWhenTheLastFeedIsGone) {
  auto queue = std::make_shared<FrameQueue>(2);
  auto gate = std::make_shared<FeedGate>();
  auto feed = std::make_unique<SinkFeed>(queue, gate);
  auto copy = std::make_unique<SinkFeed>(*feed);
  SinkFeed moved = std::move(*copy);
  feed.reset();
  copy.reset();
  // The moved-to feed still counts as a producer, so the empty queue times out instead of
  // disconnecting. Destroying the moved-from copy must not count it off a second time.
  EXPECT_EQ(queue->receive_for(0ms).status, Status::timed_out);
  { const SinkFeed last = std::move(moved); }
  EXPECT_EQ(queue->receive_for(0ms).status, Status::disconnected);
}

}  // namespace
}  // namespace korvale::encoder
