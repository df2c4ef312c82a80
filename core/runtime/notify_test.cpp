/*
 * Checks the permit and stop rules of Notify with real threads and a real runtime. The
 * parameterised tests run once through the blocking calls and once through the awaitables, chosen
 * from a table of function pointers, so that one body states the rule for both. Where a timed wait
 * should end on a permit or a stop, its timer is several deadlines long: a lost wake-up then shows
 * as Wakeup::timer. The two plain tests put several waiters on one Notify and count started
 * threads before they signal.
 */
#include "core/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::runtime {
namespace {

using namespace testkit;

// Each behaviour holds for the thread form and for the coroutine form of the waits.
struct Form {
  const char* name;
  Wakeup (*wait)(const Handle&, Notify&);
  Wakeup (*sleep_or_wake)(const Handle&, Notify&, std::chrono::nanoseconds);
};

// Lambdas without captures convert to the plain function pointers of Form. The blocking row
// ignores the handle and waits on the test's own thread.
const Form kForms[] = {
    {"blocking", [](const Handle&, Notify& n) { return n.wait_blocking(); },
     [](const Handle&, Notify& n, std::chrono::nanoseconds d) {
       return n.sleep_or_wake_blocking(d);
     }},
    {"awaitable", [](const Handle& h, Notify& n) { return await_on(h, n.wait()); },
     [](const Handle& h, Notify& n, std::chrono::nanoseconds d) {
       return await_on(h, n.sleep_or_wake(d));
     }},
};

class NotifyTest : public ::testing::TestWithParam<Form> {
 protected:
  Runtime runtime_ = make_runtime("notify-test");
  Handle handle_ = runtime_.handle();
};

INSTANTIATE_TEST_SUITE_P(Forms, NotifyTest, ::testing::ValuesIn(kForms),
                         [](const auto& form) { return std::string(form.param.name); });

TEST_P(NotifyTest, PermitGivenBeforeTheWaitIsKeptAndTwoPermitsAreOne) {
  Notify notify;
  notify.notify();
  notify.notify();
  EXPECT_EQ(GetParam().wait(handle_, notify), Wakeup::permit);
  // The second permit merged into the first: the next wait finds none and sleeps its time.
  EXPECT_EQ(GetParam().sleep_or_wake(handle_, notify, 5ms), Wakeup::timer);
  notify.notify();
  EXPECT_EQ(GetParam().sleep_or_wake(handle_, notify, kDeadline * 4), Wakeup::permit);
}

TEST_P(NotifyTest, PermitWakesAWaiterThatIsAlreadyWaiting) {
  Notify notify;
  std::thread giver([&] {
    // The pause makes it likely, not certain, that the waiter sleeps first. A permit that came
    // early would be stored, and the result would be the same.
    std::this_thread::sleep_for(20ms);
    notify.notify();
  });
  EXPECT_EQ(GetParam().sleep_or_wake(handle_, notify, kDeadline * 4), Wakeup::permit);
  giver.join();
}

TEST_P(NotifyTest, WaiterWokenByItsTimerLeavesTheNextPermitStored) {
  Notify notify;
  // If this wait stayed registered after its timer, it would take the permit given next and the
  // second wait would run into its own timer.
  EXPECT_EQ(GetParam().sleep_or_wake(handle_, notify, 1ms), Wakeup::timer);
  notify.notify();
  EXPECT_EQ(GetParam().sleep_or_wake(handle_, notify, kDeadline * 4), Wakeup::permit);
}

TEST_P(NotifyTest, WaitAfterTheStopEndsAtOnceEvenWithAPermit) {
  Notify notify;
  notify.notify();
  notify.stop();
  // One permit before the stop and one after it: neither may win, and reporting the stop doesn't
  // use it up.
  notify.notify();
  EXPECT_TRUE(notify.stopped());
  EXPECT_EQ(GetParam().wait(handle_, notify), Wakeup::stop);
  EXPECT_EQ(GetParam().sleep_or_wake(handle_, notify, kDeadline * 4), Wakeup::stop);
  EXPECT_EQ(GetParam().wait(handle_, notify), Wakeup::stop);
}

// Threads and coroutines, waiting with and without a timer, all end on one stop.
TEST(NotifyStop, WakesEveryWaiterAndStaysSet) {
  auto runtime = make_runtime("notify-stop");
  auto handle = runtime.handle();
  auto notify = std::make_shared<Notify>();
  std::atomic<int> waiting_threads{0};
  std::vector<std::future<Wakeup>> results;
  // Three rounds of four waits give 12 results, six of them from threads, which is the count
  // awaited below.
  for (int i = 0; i < 3; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      ++waiting_threads;
      return notify->wait_blocking();
    }));
    results.push_back(std::async(std::launch::async, [&] {
      ++waiting_threads;
      return notify->sleep_or_wake_blocking(kDeadline * 4);
    }));
    results.push_back(spawn_watched(handle, notify->wait()));
    results.push_back(spawn_watched(handle, notify->sleep_or_wake(kDeadline * 4)));
  }
  // The count rises just before each wait, so a thread may still be on its way in when stop()
  // comes. The sticky stop ends its wait all the same.
  ASSERT_TRUE(eventually([&] { return waiting_threads.load() == 6; }));
  notify->stop();
  for (auto& r : results) EXPECT_EQ(within_deadline(r), Wakeup::stop);
  EXPECT_EQ(notify->sleep_or_wake_blocking(kDeadline * 4), Wakeup::stop);
}

// One permit, two waiters: one ends, the other keeps waiting for the next permit.
TEST(NotifyPermit, WakesOneWaiterOnly) {
  auto runtime = make_runtime("notify-one");
  Notify notify;
  std::atomic<int> woken{0};
  std::atomic<int> started{0};
  // Declared last and so destroyed first: each jthread joins while notify and the counters still
  // exist.
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      ++started;
      if (notify.wait_blocking() == Wakeup::permit) ++woken;
    });
  }
  ASSERT_TRUE(eventually([&] { return started.load() == 2; }));
  notify.notify();
  ASSERT_TRUE(eventually([&] { return woken.load() == 1; }));
  // Given only after the first permit was used, because two unclaimed permits would merge and
  // leave one thread waiting.
  notify.notify();
  ASSERT_TRUE(eventually([&] { return woken.load() == 2; }));
  // Had the first permit woken both, the second would be left over.
  EXPECT_EQ(notify.sleep_or_wake_blocking(5ms), Wakeup::timer);
}

}  // namespace
}  // namespace korvale::runtime
