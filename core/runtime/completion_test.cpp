/*
 * Checks that a wait on a Completion ends with the body's value or a TaskFailure, however the
 * body, its runtime or its caller ends. Tests start a body through a runtime's handle, or make a
 * task or promise by hand, then read the outcome with a blocking wait on the test thread or from a
 * coroutine on a second runtime. Bodies share their flags, latches and notifies with the test
 * through shared_ptr, so these outlive whichever side ends first.
 */
#include "core/runtime/completion.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/notify.hpp"
#include "core/runtime/runtime.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::runtime {
namespace {

using namespace testkit;

// The bodies of the tests, each holding what it uses through its parameters.
struct Bodies {
  static asio::awaitable<int> answer(int value) { co_return value; }

  static asio::awaitable<int> throws(std::string what) {
    // Going through the executor once makes the throw come after a real suspension, not in the
    // body's first step.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error(what);
  }

  // Waits for `release`, then notes that it got to its end.
  static asio::awaitable<int> held(std::shared_ptr<Notify> release,
                                   std::shared_ptr<std::atomic<bool>> ended) {
    co_await release->wait();
    ended->store(true);
    co_return 1;
  }

  static asio::awaitable<int> sleeps(std::shared_ptr<std::atomic<bool>> started) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // Set just before the wait: a test that sees it knows the body has begun, though perhaps not
    // yet suspended.
    started->store(true);
    co_await timer.async_wait(asio::use_awaitable);
    co_return 1;
  }

  static asio::awaitable<int> waits_on_notify(std::shared_ptr<Notify> never,
                                              std::shared_ptr<std::atomic<bool>> started) {
    started->store(true);
    co_await never->wait();
    co_return 1;
  }

  static int blocked(std::shared_ptr<std::latch> release,
                     std::shared_ptr<std::atomic<bool>> started) {
    started->store(true);
    release->wait();
    return 1;
  }
  static asio::awaitable<int> in_blocking_call(Handle handle, std::shared_ptr<std::latch> release,
                                               std::shared_ptr<std::atomic<bool>> started) {
    // The flag is set inside the blocking call, so once it is true the call is running and this
    // coroutine depends on its result.
    co_return co_await handle.run_blocking(&Bodies::blocked, release, started);
  }

  // Awaits another task's answer from a coroutine.
  static asio::awaitable<std::expected<int, TaskFailure>> await_answer(
      std::shared_ptr<Completion<int>> completion) {
    co_return co_await completion->wait();
  }
};

// Gives a text for every outcome, so that a failed comparison shows what came instead. It takes
// the answer: a second call on the same completion would report kAnswerTaken.
std::string failure_of(Completion<int>& completion) {
  auto answer = completion.wait_blocking_for(kDeadline);
  if (!answer) return "no answer by the deadline";
  // The outer optional is the deadline, the inner expected the task's answer, hence the double
  // dereference.
  if (answer->has_value()) return "answered " + std::to_string(**answer);
  return answer->error().message();
}

TEST(Completion, CarriesTheBodysValueToEveryKindOfWaiter) {
  auto runtime = make_runtime("completion");
  auto handle = runtime.handle();
  auto blocking = handle.start(Bodies::answer(41));
  EXPECT_EQ(blocking.wait_blocking(), 41);

  // Shared because two coroutines wait on it in turn. The first takes 42 out of the slot; the
  // second finds only the mark that it was taken.
  auto awaited = std::make_shared<Completion<int>>(handle.start(Bodies::answer(42)));
  auto other = make_runtime("caller");
  EXPECT_EQ(await_on(other.handle(), Bodies::await_answer(awaited)), 42);
  EXPECT_EQ(await_on(other.handle(), Bodies::await_answer(awaited)),
            std::unexpected(TaskFailure{std::string(kAnswerTaken)}));
}

TEST(Completion, ThrowingBodyAnswersTaskFailed) {
  ::korvale::testkit::LogCapture logs;
  auto runtime = make_runtime("completion");
  auto completion = runtime.handle().start(Bodies::throws("boom"));
  // For "boom", panicked() gives "task panicked: boom" and message() puts "core task failed: "
  // before it.
  EXPECT_EQ(failure_of(completion), "core task failed: task panicked: boom");
  // The body's driver logs before it answers, so the line was written by the time the failure
  // arrived.
  EXPECT_TRUE(logs.contains(log::Level::error, "task panicked: boom"));
}

TEST(Completion, TaskOfAStoppedRuntimeAnswersAtOnce) {
  auto runtime = make_runtime("completion");
  auto handle = runtime.handle();
  runtime.shutdown();
  // The gate is closed by now, so the task cannot be posted; its guard sees the closed gate and
  // answers kTaskStopped instead of kTaskDropped.
  auto completion = handle.start(Bodies::answer(1));
  EXPECT_TRUE(completion.ready());
  EXPECT_EQ(failure_of(completion), "core task failed: task cancelled: the runtime stopped");
}

// A body suspended in each kind of wait when its runtime stops.
TEST(Completion, RuntimeStoppingUnderASuspendedBodyAnswersTaskFailed) {
  struct Case {
    const char* name;
    Completion<int> (*start)(const Handle&, std::shared_ptr<std::atomic<bool>> started);
  };
  // Static because the lambdas below become plain function pointers and so cannot capture a local.
  static auto release = std::make_shared<std::latch>(1);
  const Case cases[] = {
      {"timer",
       [](const Handle& h, std::shared_ptr<std::atomic<bool>> s) {
         return h.start(Bodies::sleeps(std::move(s)));
       }},
      {"notify",
       [](const Handle& h, std::shared_ptr<std::atomic<bool>> s) {
         return h.start(Bodies::waits_on_notify(std::make_shared<Notify>(), std::move(s)));
       }},
      {"run_blocking",
       [](const Handle& h, std::shared_ptr<std::atomic<bool>> s) {
         return h.start(Bodies::in_blocking_call(h, release, std::move(s)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = make_runtime("completion");
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto completion = c.start(runtime.handle(), started);
    // Without this the stop could destroy a task that never began, and the wait named by the case
    // would not be exercised.
    ASSERT_TRUE(eventually([&] { return started->load(); }));
    runtime.shutdown();
    EXPECT_EQ(failure_of(completion), "core task failed: task cancelled: the runtime stopped");
  }
  // The blocking call itself runs on to its end.
  release->count_down();
}

TEST(Completion, TaskDestroyedUnfinishedAnswersTaskFailed) {
  // No gate is given, so the guard cannot take the drop for a stop. The body never starts, yet its
  // guard is a parameter in the coroutine frame and answers when the frame is destroyed.
  auto never_run = make_task(Bodies::answer(1));
  { auto dropped = std::move(never_run.run); }
  EXPECT_EQ(failure_of(never_run.completion), "core task failed: task dropped unfinished");
}

// A one-shot reply: the first answer reaches the waiter on another thread; a reply dropped
// unanswered still ends the wait.
TEST(Completion, APromiseAnswersOnceAndADroppedOneEndsTheWait) {
  auto [promise, completion] = make_promise<int>();
  std::jthread answerer([p = std::move(promise)]() mutable {
    p.answer(7);
    // Returns at the answered_ check, before it reaches the guard, whose slot the first answer
    // moved out.
    p.answer(8);
  });
  EXPECT_EQ(completion.wait_blocking_for(kDeadline), 7);

  auto dropped = make_promise<int>();
  { auto gone = std::move(dropped.first); }
  EXPECT_EQ(failure_of(dropped.second), "core task failed: task dropped unfinished");
}

TEST(Completion, BodyWhoseCallerGaveUpRunsToItsEnd) {
  auto runtime = make_runtime("completion");
  auto handle = runtime.handle();
  auto release = std::make_shared<Notify>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    auto completion = handle.start(Bodies::held(release, ended));
    // The body is still held by release, so the time runs out. The completion is then dropped at
    // the end of the block while its body waits on.
    EXPECT_FALSE(completion.wait_blocking_for(1ms).has_value());
  }
  // A caller on another runtime whose runtime stops while it waits.
  auto caller = make_runtime("caller");
  auto waited = std::make_shared<Completion<int>>(handle.start(Bodies::held(release, ended)));
  auto gone = spawn_watched(caller.handle(), Bodies::await_answer(waited));
  caller.shutdown();
  // The caller's coroutine is destroyed without a result, so its future reports an error instead
  // of a value.
  EXPECT_THROW(within_deadline(gone), std::future_error) << "the caller was destroyed";

  // Both bodies wait on release, and notify() would let just one through. A stop also lasts, so a
  // body that reaches its wait later still passes.
  release->stop();
  EXPECT_TRUE(eventually([&] { return ended->load(); }));
  // An answer leaves the slot only through try_take. A waiter left there by the destroyed caller
  // has no continuation any more, so waking it takes nothing.
  EXPECT_EQ(waited->wait_blocking_for(kDeadline), 1) << "the answer stayed for a later wait";
}

}  // namespace
}  // namespace korvale::runtime
