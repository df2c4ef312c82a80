/*
 * Tries the order check of OrderedMutex on a small lock family: its levels, their names and the
 * rule for which may be taken under which. The fixture installs a hook that throws, so a violation
 * becomes an exception a test can expect, and puts the previous hook back afterwards. The death
 * test stays outside the fixture because it needs the default report, which aborts.
 */
#include "core/runtime/ordered_mutex.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvale::runtime {
namespace {

// A family shaped like the engine's: a chain from action down to status, the secrets lock alone
// or under action only, and leaf locks taken alone or under action.
enum class Level { action, persist, state, sinks, status, secrets, inhibitor, snapshot_file };

std::string_view lock_level_name(Level level) {
  // Indexed by the enumerator's value, so the names must keep the order of the enum.
  static constexpr std::string_view kNames[] = {"action", "persist", "state",     "sinks",
                                                "status", "secrets", "inhibitor", "snapshot_file"};
  return kNames[static_cast<int>(level)];
}

// Relies on the enum's order: the chain levels come first and status is the last of them.
bool in_chain(Level level) { return level <= Level::status; }

bool may_lock_under(Level wanted, Level held) {
  // The comparison is strict, so state under state is refused while sinks (3) under state (2) is
  // allowed. Outside the chain only action may be held, and no chain level may be taken under a
  // leaf.
  if (in_chain(wanted) && in_chain(held)) return held < wanted;
  if (!in_chain(wanted)) return held == Level::action;
  return false;
}

struct Thrown : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Violations throw here, so a test can see them and the lock is not taken.
class OrderedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    GTEST_SKIP() << "the order is checked only in builds without NDEBUG";
#endif
    previous_ = set_lock_order_hook([](const LockOrderViolation& v) { throw Thrown(v.message()); });
  }
  void TearDown() override { set_lock_order_hook(previous_); }

  // Stays null when SetUp() skips, and TearDown() then sets the default report.
  LockOrderHook previous_ = nullptr;
};

struct Case {
  std::vector<Level> held;
  Level wanted;
  bool allowed;
};

TEST_F(OrderedMutexTest, FollowsTheFamilysRules) {
  using enum Level;
  // Every held lock must allow the wanted one: secrets under {action, state} passes for action and
  // fails for state.
  const Case cases[] = {
      {{}, status, true},
      {{action, persist, state, sinks}, status, true},
      {{action, state}, sinks, true},
      {{state}, persist, false},
      {{sinks}, state, false},
      {{status}, sinks, false},
      {{state}, state, false},
      {{}, secrets, true},
      {{action}, secrets, true},
      {{action, state}, secrets, false},
      {{secrets}, state, false},
      {{action}, inhibitor, true},
      {{inhibitor}, action, false},
      {{snapshot_file}, inhibitor, false},
  };
  for (const auto& c : cases) {
    std::string trace = std::string(lock_level_name(c.wanted)) + " under";
    for (Level h : c.held) trace += " " + std::string(lock_level_name(h));
    SCOPED_TRACE(trace);
    std::vector<std::unique_ptr<OrderedMutex<Level>>> mutexes;
    // Declared after the mutexes and so destroyed first: each mutex is unlocked before it goes
    // away.
    std::vector<std::unique_lock<OrderedMutex<Level>>> locks;
    for (Level h : c.held) {
      mutexes.push_back(std::make_unique<OrderedMutex<Level>>(h));
      // These locks pass the same check, so each row must list its held levels in an allowed
      // order.
      locks.emplace_back(*mutexes.back());
    }
    OrderedMutex<Level> wanted(c.wanted);
    if (c.allowed) {
      EXPECT_NO_THROW(std::lock_guard lock(wanted));
    } else {
      EXPECT_THROW(std::lock_guard lock(wanted), Thrown);
      EXPECT_TRUE(wanted.try_lock()) << "a refused lock is not taken";
      wanted.unlock();
    }
  }
}

TEST_F(OrderedMutexTest, NamesBothLocksAndCatchesTakingOneTwice) {
  OrderedMutex<Level> sinks(Level::sinks);
  OrderedMutex<Level> state(Level::state);
  std::lock_guard outer(sinks);
  try {
    std::lock_guard inner(state);
    FAIL() << "no violation";
  } catch (const Thrown& e) {
    EXPECT_STREQ(e.what(), "lock order violated: `state` taken while holding `sinks`");
  }
  // The entry for this very mutex trips the check before the real lock is tried, so the thread
  // gets an exception and doesn't block.
  EXPECT_THROW(std::lock_guard again(sinks), Thrown) << "would deadlock on itself";
}

TEST_F(OrderedMutexTest, ReleasedLocksNoLongerCountAndEachThreadHasItsOwn) {
  OrderedMutex<Level> action(Level::action);
  OrderedMutex<Level> state(Level::state);
  OrderedMutex<Level> sinks(Level::sinks);
  std::unique_lock a(action);
  std::unique_lock s(state);
  // The entry for action lies beneath the one for state, so forget() has to take it out of the
  // middle and close the gap.
  a.unlock();  // released out of order
  EXPECT_THROW(std::lock_guard g(action), Thrown) << "state is still held";
  s.unlock();
  EXPECT_NO_THROW(std::lock_guard g(action));

  std::unique_lock held_here(sinks);
  // With sinks held, state would be refused on this thread; the other thread starts with an empty
  // record.
  std::thread other([&] { EXPECT_NO_THROW(std::lock_guard g(state)); });
  other.join();
}

TEST(OrderedMutexDeathTest, ViolationAbortsWithAClearMessageByDefault) {
#ifdef NDEBUG
  GTEST_SKIP() << "the order is checked only in builds without NDEBUG";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OrderedMutex<Level> sinks(Level::sinks);
  OrderedMutex<Level> state(Level::state);
  // The text is matched against the child process's stderr, where report() prints the message
  // before it aborts.
  EXPECT_DEATH(
      {
        std::lock_guard outer(sinks);
        std::lock_guard inner(state);
      },
      "lock order violated: `state` taken while holding `sinks`");
}

}  // namespace
}  // namespace korvale::runtime
