/*
 * Takes a Runtime from start to shutdown with live threads: where tasks and blocking calls run,
 * what becomes of their results and exceptions, how the pool grows and shrinks, and what a stop
 * leaves behind. The coroutines in Calls are static and get what they use as parameters, which the
 * frame copies and so keeps alive while suspended. Threads are counted by name, so the tests that
 * count them use different names, and mostly by polling, because threads start and end in their
 * own time.
 */
#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <barrier>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/notify.hpp"
#include "core/util/panic.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"
#include "testing/threads.hpp"

namespace korvale::runtime {
namespace {

using namespace testkit;

using korvale::testkit::current_thread_name;
using korvale::testkit::threads_named;

struct Calls {
  static asio::awaitable<std::string> name_here() { co_return current_thread_name(); }

  static asio::awaitable<void> note(std::shared_ptr<std::atomic<bool>> ran) {
    ran->store(true);
    co_return;
  }

  static asio::awaitable<void> panics() {
    // Goes through the executor's queue once, so the exception leaves a resumed frame and not the
    // first run of the task.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("oops");
  }

  static asio::awaitable<int> waits(std::shared_ptr<Notify> notify) {
    co_await notify->wait();
    co_return 1;
  }

  // Where a blocking call ran, and whether the coroutine came back to its runtime after it.
  struct Trip {
    std::string blocking_thread;
    bool resumed_on_runtime = false;
  };
  static asio::awaitable<Trip> blocking_trip(Handle handle) {
    Trip trip;
    trip.blocking_thread =
        co_await handle.run_blocking([] { return current_thread_name() + "/blocking"; });
    trip.resumed_on_runtime = handle.executor().running_in_this_thread();
    co_return trip;
  }

  static asio::awaitable<std::string> blocking_throws(Handle handle) {
    try {
      co_await handle.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    } catch (const std::runtime_error& e) {
      // Copied into the returned std::string before the exception object is gone.
      co_return e.what();
    }
    co_return "nothing thrown";
  }

  static void bump(std::shared_ptr<std::atomic<int>> n) { ++*n; }
  static asio::awaitable<void> blocking_void(Handle handle, std::shared_ptr<std::atomic<int>> n) {
    co_await handle.run_blocking(&Calls::bump, n);
    // A named lambda with captures is safe too.
    auto bump_again = [n] { ++*n; };
    co_await handle.run_blocking(std::move(bump_again));
  }

  // Two blocking calls that can only end together: the pool must run them side by side.
  static int arrive(std::shared_ptr<std::barrier<>> both) {
    both->arrive_and_wait();
    return 1;
  }
  static asio::awaitable<int> meet(Handle handle, std::shared_ptr<std::barrier<>> both) {
    co_return co_await handle.run_blocking(&Calls::arrive, both);
  }
};

TEST(Runtime, WorkersCarryTheFirstFifteenBytesOfTheName) {
  auto runtime = make_runtime("korvale-core-under-test");
  auto handle = runtime.handle();
  // The name has 23 bytes; the first 15 end after "un".
  EXPECT_EQ(await_on(handle, Calls::name_here()), "korvale-core-un");
  // Counted before the first blocking call, whose thread carries the same name and would make it
  // three.
  EXPECT_TRUE(eventually([] { return threads_named("korvale-core-un") == 2; }));
  const auto trip = await_on(handle, Calls::blocking_trip(handle));
  EXPECT_EQ(trip.blocking_thread, "korvale-core-un/blocking");
  EXPECT_TRUE(trip.resumed_on_runtime);
}

TEST(Runtime, RunBlockingCarriesValueExceptionAndNothing) {
  auto runtime = make_runtime("rt-blocking");
  auto handle = runtime.handle();
  EXPECT_EQ(await_on(handle, Calls::blocking_throws(handle)), "disk on fire");
  auto n = std::make_shared<std::atomic<int>>(0);
  await_on(handle, Calls::blocking_void(handle, n));
  // One step from the function with its argument, one from the named lambda.
  EXPECT_EQ(n->load(), 2);
  // Polled because the pool thread may hold its copy a moment longer than the coroutine. A copy
  // released twice would upset the count.
  EXPECT_TRUE(eventually([&] { return n.use_count() == 1; })) << "each copy released once";
}

TEST(Runtime, BlockingPoolRunsWaitingCallsSideBySide) {
  auto runtime = make_runtime("rt-pool");
  auto handle = runtime.handle();
  auto both = std::make_shared<std::barrier<>>(2);
  auto first = spawn_watched(handle, Calls::meet(handle, both));
  auto second = spawn_watched(handle, Calls::meet(handle, both));
  EXPECT_EQ(within_deadline(first), 1);
  EXPECT_EQ(within_deadline(second), 1);
}

TEST(Runtime, IdleBlockingThreadsEnd) {
  auto runtime = Runtime::create(
      {.name = "rt-keepalive", .workers = 1, .blocking_keep_alive = std::chrono::milliseconds(5)});
  ASSERT_TRUE(runtime.has_value());
  auto handle = runtime->handle();
  await_on(handle, Calls::blocking_trip(handle));
  // The worker and the blocking thread share the name. Once the idle one ends after its 5 ms, the
  // worker alone is left.
  EXPECT_TRUE(eventually([] { return threads_named("rt-keepalive") == 1; }));
}

// A burst grows the pool; the light work that follows needs one thread, and the others end
// after their keep-alive even though a job comes far more often than that.
TEST(BlockingPool, ThreadsOfABurstEndWhileLightWorkGoesOn) {
  auto pool = std::make_shared<BlockingPool>("pool-trickle", 8, std::chrono::milliseconds(500));
  auto met = std::make_shared<std::barrier<>>(4);
  auto ran = std::make_shared<std::atomic<int>>(0);
  // Four jobs that wait for each other need four threads at once, which the limit of eight allows.
  for (int i = 0; i < 4; ++i) {
    pool->submit([met, ran](bool run) {
      if (run) met->arrive_and_wait();
      ++*ran;
    });
  }
  ASSERT_TRUE(eventually([&] { return ran->load() == 4; }));
  // The jobs have only just ended and an idle thread stays for 500 ms, so all four are expected to
  // be there still.
  EXPECT_EQ(threads_named("pool-trickle"), 4);

  // Every idle thread would get a job within its keep-alive if they took turns.
  const auto one_job = [&] {
    std::latch done(1);
    pool->submit([&done](bool) { done.count_down(); });
    done.wait();
    // With a job about every 20 ms, four threads taking turns would each get one about every 80
    // ms, well within 500 ms, and none would end. The count can fall to one only if the jobs keep
    // going to the same thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  EXPECT_TRUE(eventually(
      [&] {
        // The condition submits a job at each poll, so the work doesn't pause while the threads
        // are counted.
        one_job();
        return threads_named("pool-trickle") == 1;
      },
      kDeadline, std::chrono::milliseconds(1)))
      << threads_named("pool-trickle") << " threads";
  pool->close();
  EXPECT_TRUE(eventually([] { return threads_named("pool-trickle") == 0; }));
}

TEST(Runtime, ShutdownReapsWorkersAndIdleBlockingThreads) {
  auto runtime = make_runtime("rt-reap", 3);
  auto handle = runtime.handle();
  await_on(handle, Calls::blocking_trip(handle));
  // Three workers and the one blocking thread that the trip started.
  EXPECT_TRUE(eventually([] { return threads_named("rt-reap") == 4; }));
  runtime.shutdown();
  // A joined thread may linger in /proc for a moment while the kernel lets it go.
  EXPECT_TRUE(eventually([] { return threads_named("rt-reap") == 0; }));
  // The second call finds the gate closed and no workers left to join.
  runtime.shutdown();
}

TEST(Runtime, LaunchesAfterTheStopFailAtOnce) {
  auto runtime = make_runtime("rt-stopped");
  auto handle = runtime.handle();
  runtime.shutdown();
  EXPECT_TRUE(handle.stopped());
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(handle.post([ran] { ran->store(true); }));
  // The call builds a frame that hasn't begun. The refused spawn destroys it, so its body never
  // sets ran.
  EXPECT_FALSE(handle.spawn(Calls::note(ran)));
  EXPECT_FALSE(ran->load());
}

// A loop written the house way: a member coroutine that holds its owner through a parameter.
class Ticker {
 public:
  asio::awaitable<void> run(std::shared_ptr<Ticker> self, int times) {
    for (int i = 0; i < times; ++i) {
      // Suspends on each round, so the frame has to keep its owner through `self` from one tick to
      // the next.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ++self->ticks_;
    }
    // The stop is sticky, so a test that starts waiting after the last tick still sees it.
    self->done_.stop();
  }
  asio::awaitable<int> count(std::shared_ptr<Ticker> self) { co_return self->ticks_.load(); }

  std::atomic<int> ticks_{0};
  Notify done_;
};

TEST(Runtime, SpawnsMemberCoroutinesThatKeepTheirOwner) {
  auto runtime = make_runtime("rt-member");
  auto handle = runtime.handle();
  auto ticker = std::make_shared<Ticker>();
  std::weak_ptr<Ticker> watch = ticker;
  ASSERT_TRUE(handle.spawn(&Ticker::run, ticker, 3));
  auto counted = handle.start(&Ticker::count, ticker);
  EXPECT_EQ(ticker->done_.sleep_or_wake_blocking(kDeadline), Wakeup::stop);
  auto answer = counted.wait_blocking_for(kDeadline);
  // Two layers: the outer value says the answer came in time, the inner one that the task returned
  // and didn't fail.
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  // The test's own reference goes here, so from now on only a frame could still hold the ticker.
  ticker.reset();
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the frames let the owner go";
}

TEST(Runtime, WorkersSurviveWhatEscapesAHandlerOrATask) {
  ::korvale::testkit::LogCapture logs;
  // With a single worker, name_here() can answer only if that thread outlived the handler's
  // exception.
  auto runtime = make_runtime("rt-survive", 1);
  auto handle = runtime.handle();
  ASSERT_TRUE(handle.post([] { throw std::runtime_error("handler broke"); }));
  ASSERT_TRUE(handle.spawn(Calls::panics()));
  EXPECT_EQ(await_on(handle, Calls::name_here()), "rt-survive");
  // The handler was queued before name_here(), so its line is already logged. The task queues
  // itself again before it throws and may come later, which is why its line is polled for.
  EXPECT_TRUE(logs.contains(log::Level::error, "handler broke"));
  EXPECT_TRUE(eventually([&] { return logs.contains(log::Level::error, "task panicked: oops"); }));
}

// The observer is a plain function with no state of its own, so it records into globals. The mutex
// is needed because workers call it while the test thread reads.
std::mutex observed_mutex;
std::vector<std::string> observed;

void observe(std::string_view where, std::string_view what) noexcept {
  std::lock_guard lock(observed_mutex);
  observed.push_back(std::string(where) + ": " + std::string(what));
}

TEST(Runtime, WhatEscapesAHandlerOrATaskReachesThePanicObserver) {
  ::korvale::testkit::LogCapture logs;
  util::set_panic_observer(observe);
  {
    // The inner scope destroys the runtime, and so joins its worker, before the observer is
    // removed.
    auto runtime = make_runtime("rt-observed", 1);
    auto handle = runtime.handle();
    ASSERT_TRUE(handle.post([] { throw std::runtime_error("handler broke"); }));
    ASSERT_TRUE(handle.spawn(Calls::panics()));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(observed_mutex);
      return observed.size() == 2;
    }));
  }
  util::set_panic_observer(nullptr);
  std::lock_guard lock(observed_mutex);
  // One worker fixes the order: the handler throws first, the task after its trip through the
  // queue.
  EXPECT_EQ(observed,
            (std::vector<std::string>{"rt-observed: handler broke", "rt-observed: oops"}));
}

// The stop may come from inside: the worker that asks only stops, the last one out cleans up.
struct SelfStop {
  explicit SelfStop(Runtime r) : runtime(std::move(r)) {}
  static asio::awaitable<void> stop_from_inside(std::shared_ptr<SelfStop> self) {
    // On a worker this returns without joining, so the coroutine goes on to set the flag. Its
    // frame holds the owner, and with it the Runtime, until then.
    self->runtime.shutdown();
    self->stopped.store(true);
    co_return;
  }
  Runtime runtime;
  std::atomic<bool> stopped{false};
};

TEST(Runtime, ShutdownFromItsOwnWorkerDoesNotHang) {
  auto owner = std::make_shared<SelfStop>(make_runtime("rt-self"));
  auto handle = owner->runtime.handle();
  auto parked = std::make_shared<Notify>();
  // Nobody notifies `parked`, so this task can't return a value; it ends when the stopped runtime
  // destroys its frame.
  auto waiting = handle.start(Calls::waits(parked));
  ASSERT_TRUE(handle.spawn(SelfStop::stop_from_inside(owner)));
  ASSERT_TRUE(eventually([&] { return owner->stopped.load(); }));
  EXPECT_TRUE(handle.stopped());
  auto answer = waiting.wait_blocking_for(kDeadline);
  ASSERT_TRUE(answer.has_value());
  // The answer comes from the destroyed frame or from a launch that never began; both give
  // kTaskStopped.
  EXPECT_EQ(*answer, std::unexpected(TaskFailure{std::string(kTaskStopped)}));
  // Called from outside this time, so it joins the workers that the first call had to leave.
  owner->runtime.shutdown();
  EXPECT_TRUE(eventually([] { return threads_named("rt-self") == 0; }));
}

}  // namespace
}  // namespace korvale::runtime
