#include "core/api/signals.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvale::api
