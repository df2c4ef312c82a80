#include "core/api/signals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace korvale::api {
namespace {

TEST(Signals, DirtyStartsSetAndIsTakenOnce) {
  Signals s;
  EXPECT_TRUE(s.take_dirty());
  EXPECT_FALSE(s.take_dirty());
  s.mark_dirty();
  EXPECT_TRUE(s.take_dirty());
  EXPECT_EQ(s.sink_connects.load(), 0u);
  EXPECT_EQ(s.input_changes.load(), 0u);
}

class CountingListener final : public ChangeListener {
 public:
  void ring() override { rings.fetch_add(1); }
  std::atomic<int> rings{0};
};

// Every mark rings, a set flag too: a waiter that woke for one mark and read the state learns
// of the next one although the publisher has not taken the flag in between.
TEST(Signals, EveryMarkRingsTheInstalledListenerUntilItIsRemoved) {
  Signals s;
  s.mark_dirty();  // nobody listens: nothing to ring
  auto listener = std::make_shared<CountingListener>();
  s.listen(listener);
  s.mark_dirty();
  s.mark_dirty();
  EXPECT_EQ(listener->rings.load(), 2);
  EXPECT_TRUE(s.take_dirty());
  s.ring();  // a change the snapshot does not show
  EXPECT_EQ(listener->rings.load(), 3);
  EXPECT_FALSE(s.take_dirty());

  auto other = std::make_shared<CountingListener>();
  s.listen(other);
  s.mark_dirty();
  s.listen(nullptr);
  s.mark_dirty();
  EXPECT_EQ(listener->rings.load(), 3);
  EXPECT_EQ(other->rings.load(), 1);
  EXPECT_EQ(listener.use_count(), 1) << "the block keeps no replaced listener";
}

}  // namespace
}  // namespace korvale::api
