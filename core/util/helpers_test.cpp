/*
 * Tests the small helpers: decibels, hashing, random numbers, time stamps, locks and scope guards.
 * Deterministic helpers are held to fixed values, random ones to their range, form and
 * distinctness. The lock tests throw while holding a mutex and then take it again, so a lock left
 * behind shows up as a failure or a hang.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/util/db.hpp"
#include "core/util/hash.hpp"
#include "core/util/lock.hpp"
#include "core/util/random.hpp"
#include "core/util/rng.hpp"
#include "core/util/scope_exit.hpp"
#include "core/util/time.hpp"

namespace korvale::util {
namespace {

TEST(LinToDb, Table) {
  struct Case {
    float amplitude;
    float db;
  };
  // Doubling or halving the amplitude moves the level by 20 * log10(2), about 6.0206 dB. Negative
  // input takes the floor, as zero does.
  const Case cases[] = {
      {1.0f, 0.0f},         {0.5f, -6.0206f},
      {2.0f, 6.0206f},      {1e-6f, -120.0f},
      {1e-7f, -120.0f},     {0.0f, -120.0f},
      {-0.5f, -120.0f},     {std::numeric_limits<float>::quiet_NaN(), -120.0f},
      {1.1e-6f, -119.172f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(lin_to_db(c.amplitude), c.db, 1e-3f) << c.amplitude;
  }
  EXPECT_GE(lin_to_db(1.0000001e-6f), -120.0f);  // no step below the floor just above it
}

TEST(ShortHash, KnownValues) {
  // No bytes leave the start value as it is, so this is just its folded halves: 0xCBF29CE4 ^
  // 0x84222325 = 0x4FD0BFC1.
  EXPECT_EQ(short_hash(""), "4fd0bfc1");
  EXPECT_EQ(short_hash("abc"), "e25ef552");
  EXPECT_EQ(short_hash("/home/a/.config/com.korvale.broadcaster").size(), 8u);
}

TEST(Rng, XorshiftStarSequence) {
  Rng r(1);
  EXPECT_DOUBLE_EQ(r.next_fraction(), 0.28083505005035947);
  // From 1, only the left shift by 25 adds a bit: 1 ^ (1 << 25) = 0x2000001. Both right shifts
  // give 0.
  EXPECT_EQ(r.state(), 0x2000001u);
  EXPECT_DOUBLE_EQ(r.next_fraction(), 0.6711372530266764);
  EXPECT_DOUBLE_EQ(r.next_fraction(), 0.7258461452833668);

  // An all-zero state would stay zero through every shift and xor, so seed 0 is replaced.
  Rng zero(0);
  EXPECT_EQ(zero.state(), 0xDEADBEEFu);
  EXPECT_DOUBLE_EQ(zero.next_fraction(), 0.2737590264791895);
}

TEST(Rng, FreshGeneratorsDifferAndStayInRange) {
  std::set<std::uint64_t> seeds;
  // Generators made within one clock tick still differ, because each seed takes the next salt.
  for (int i = 0; i < 100; ++i) seeds.insert(Rng().state());
  EXPECT_EQ(seeds.size(), 100u);

  Rng r;
  for (int i = 0; i < 10000; ++i) {
    const double f = r.next_fraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
}

TEST(Rfc3339, WholeSecondsUtc) {
  using namespace std::chrono;
  // The 999 ms must be dropped, not rounded up to second 10.
  const auto t = sys_days{2024y / 3 / 5} + 7h + 8min + 9s + 999ms;
  EXPECT_EQ(rfc3339(t), "2024-03-05T07:08:09Z");
  EXPECT_EQ(rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_now().size(), 20u);
}

TEST(Lock, MutexStaysUsableAfterAHolderThrew) {
  std::mutex m;
  int value = 0;
  try {
    auto guard = lock(m);
    value = 1;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // Would deadlock if unwinding had not released the first guard. The value written before the
  // throw stays: nothing is rolled back.
  auto guard = lock(m);
  EXPECT_TRUE(guard.owns_lock());
  EXPECT_EQ(value, 1);
}

// The annotated mutex's holders: a wait lets the lock go until woken, an unlock() is not undone by
// the holder's end, and a holder that left by an exception released it.
TEST(Lock, AnnotatedHoldersReleaseTheMutex) {
  Mutex m;
  // The _any variant, because std::condition_variable waits only on a
  // std::unique_lock<std::mutex>.
  std::condition_variable_any changed;
  bool ready = false;
  // Declared after the mutex, condition and flag it uses, so it is joined before they are
  // destroyed.
  std::jthread setter([&] {
    LockGuard guard(m);
    ready = true;
    changed.notify_all();
  });
  {
    auto held = lock(m);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Works in either order: if the setter ran first, ready is already true and there is no wait.
    // A spurious wake-up checks again, and the deadline turns a lost one into a failure instead of
    // a hang.
    while (!ready && changed.wait_until(held, deadline) == std::cv_status::no_timeout) {
    }
    EXPECT_TRUE(ready);
    held.unlock();
    EXPECT_FALSE(held.owns_lock());
    ASSERT_TRUE(m.try_lock());
    m.unlock();
    // Taken again so that the destructor has a lock to release after an earlier unlock().
    held.lock();
  }
  try {
    UniqueLock held(m);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(m.try_lock());
  m.unlock();
}

TEST(ScopeExit, RunsOnceUnlessDismissed) {
  enum class Step { run, dismiss };
  struct Case {
    std::vector<Step> steps;  // taken before the scope ends
    int runs_before_end;
    int runs_after_end;
  };
  // The first call settles it: dismiss() before run() prevents the action, dismiss() after run()
  // cannot undo it, and a second run() does nothing.
  const Case cases[] = {
      {{}, 0, 1},
      {{Step::run}, 1, 1},
      {{Step::run, Step::run}, 1, 1},
      {{Step::dismiss}, 0, 0},
      {{Step::dismiss, Step::run}, 0, 0},
      {{Step::run, Step::dismiss}, 1, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    int runs = 0;
    {
      ScopeExit guard([&runs] { ++runs; });
      for (Step step : c.steps) {
        if (step == Step::run) {
          guard.run();
        } else {
          guard.dismiss();
        }
      }
      EXPECT_EQ(runs, c.runs_before_end) << "case " << i;
    }
    EXPECT_EQ(runs, c.runs_after_end) << "case " << i;
  }
}

TEST(RandomUuid, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto id = random_uuid();
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->size(), 36u);
    for (std::size_t p : {8u, 13u, 18u, 23u}) EXPECT_EQ((*id)[p], '-');
    EXPECT_EQ((*id)[14], '4');
    // The variant fixes the top two bits of this digit to 10, which leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
    for (char c : *id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace korvale::util
