/*
 * Checks the latest-value channel from both ends: first versions and seen marks, then waits that
 * end by a send, by the sender going or by time. The parameterized tests put the same scenarios
 * through the blocking, the timed and the awaitable wait, which a table brings to one signature.
 * The last test lets a coroutine read while the test thread sends, and checks the order and the
 * final value, because which values in between are seen depends on timing.
 */
#include "core/runtime/watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::runtime {
namespace {

using namespace testkit;

using Changed = std::expected<void, WatchClosed>;

TEST(Watch, SendsOnlyWhenTheValueDiffers) {
  auto [tx, rx] = watch(std::string("a"));
  EXPECT_FALSE(tx.send("a"));
  // The initial value is version 0 and an equal send does not raise it, so the two sends of "b"
  // below end at version 1.
  EXPECT_EQ(tx.version(), 0u);
  EXPECT_FALSE(rx.has_changed());

  EXPECT_TRUE(tx.send("b"));
  EXPECT_FALSE(tx.send("b"));
  EXPECT_EQ(rx.version(), 1u);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(*rx.borrow(), "b");
  EXPECT_TRUE(rx.has_changed()) << "borrow() leaves the seen mark";
  EXPECT_EQ(*rx.borrow_and_update(), "b");
  EXPECT_FALSE(rx.has_changed());
  // An equal send wakes nobody: the wait runs into its time.
  tx.send("b");
  EXPECT_EQ(rx.changed_blocking_for(5ms), false);
}

TEST(Watch, ReceiversKeepTheirOwnSeenMark) {
  auto [tx, rx] = watch(0);
  tx.send(1);
  WatchReceiver<int> copy = rx;
  EXPECT_TRUE(copy.has_changed()) << "a copy has seen what the original had";
  // The wait itself marks the version seen, so the copy is up to date without borrow_and_update(),
  // while the mark of rx stays at 0.
  EXPECT_TRUE(copy.changed_blocking().has_value());
  EXPECT_FALSE(copy.has_changed());
  EXPECT_TRUE(rx.has_changed());
  auto late = tx.subscribe();
  EXPECT_FALSE(late.has_changed()) << "a new receiver has seen the latest value";
  EXPECT_EQ(late.seen(), 1u);
}

TEST(Watch, BorrowedValueStaysWhileTheSenderMovesOn) {
  auto [tx, rx] = watch(std::vector<int>{1, 2, 3});
  // The held pointer keeps the first vector alive; only a new borrow() gives {4}.
  auto held = rx.borrow();
  EXPECT_TRUE(tx.send({4}));
  EXPECT_EQ(*held, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(*rx.borrow(), std::vector<int>{4});
}

// Each form: an unseen value is still delivered after the sender went, then changed() fails.
struct Form {
  const char* name;
  Changed (*changed)(const Handle&, WatchReceiver<int>&);
};

const Form kForms[] = {
    {"blocking", [](const Handle&, WatchReceiver<int>& rx) { return rx.changed_blocking(); }},
    {"blocking_for",
     [](const Handle&, WatchReceiver<int>& rx) -> Changed {
       auto r = rx.changed_blocking_for(kDeadline);
       if (!r) return std::unexpected(r.error());
       // Running out of time is neither a change nor a close and Changed cannot express it, so it
       // is thrown and fails the test.
       if (!*r) throw std::runtime_error("no change by the deadline");
       return {};
     }},
    {"awaitable",
     [](const Handle& h, WatchReceiver<int>& rx) { return await_on(h, rx.changed()); }},
};

class WatchForms : public ::testing::TestWithParam<Form> {
 protected:
  Runtime runtime_ = make_runtime("watch-test");
  Handle handle_ = runtime_.handle();
};

INSTANTIATE_TEST_SUITE_P(Forms, WatchForms, ::testing::ValuesIn(kForms),
                         [](const auto& form) { return std::string(form.param.name); });

TEST_P(WatchForms, ChangedFailsOnceTheSenderIsGone) {
  auto [tx, rx] = watch(0);
  tx.send(7);
  { auto gone = std::move(tx); }
  EXPECT_TRUE(GetParam().changed(handle_, rx).has_value()) << "the unseen value first";
  EXPECT_EQ(*rx.borrow(), 7);
  // Asked twice because closed is a lasting state: each further wait must fail again instead of
  // blocking.
  EXPECT_EQ(GetParam().changed(handle_, rx), std::unexpected(WatchClosed{}));
  EXPECT_EQ(GetParam().changed(handle_, rx), std::unexpected(WatchClosed{}));
}

TEST_P(WatchForms, WaiterIsWokenByASendAndByTheSenderGoing) {
  auto [tx, rx] = watch(0);
  // The optional lets another thread destroy the sender at a chosen moment with reset(), which
  // closes the channel.
  auto sender = std::make_optional(std::move(tx));
  std::thread changer([&] {
    // The pause makes it likely that the wait has begun. If the send comes first the result is the
    // same, as version 1 already differs from seen 0.
    std::this_thread::sleep_for(10ms);
    sender->send(1);
  });
  EXPECT_TRUE(GetParam().changed(handle_, rx).has_value());
  EXPECT_EQ(*rx.borrow(), 1);
  // Joined before the next thread starts, so that two threads never touch the optional at once.
  changer.join();

  std::thread dropper([&] {
    std::this_thread::sleep_for(10ms);
    sender.reset();
  });
  EXPECT_EQ(GetParam().changed(handle_, rx), std::unexpected(WatchClosed{}));
  dropper.join();
}

// The coroutine takes the receiver as a shared pointer parameter, so its frame keeps the receiver
// alive across every suspension.
struct Collector {
  // Reads until the channel closes; the values it saw, in order.
  static asio::awaitable<std::vector<int>> collect(std::shared_ptr<WatchReceiver<int>> rx) {
    std::vector<int> seen;
    while ((co_await rx->changed()).has_value()) seen.push_back(*rx->borrow_and_update());
    co_return seen;
  }
};

TEST(Watch, CoroutineReaderSeesTheLatestValueAndNoRepeats) {
  auto runtime = make_runtime("watch-reader");
  auto [tx, rx] = watch(0);
  auto reader =
      spawn_watched(runtime.handle(), Collector::collect(std::make_shared<WatchReceiver<int>>(rx)));
  {
    // The sender is destroyed at the end of this block; that closes the channel and ends the
    // reader's loop.
    auto sender = std::move(tx);
    // i = 1 sends 0, which equals the initial value; i = 2 and 3 send 1; i = 2000 sends 1000, the
    // last value.
    for (int i = 1; i <= 2000; ++i) {
      sender.send(i / 2);  // every value twice: the second send is no change
    }
  }
  const std::vector<int> seen = within_deadline(reader);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1000);
  // Values may be skipped but must rise strictly. borrow_and_update() moves the mark to the
  // version it read, so a value sent between the wake and the read is not collected twice.
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
}

}  // namespace
}  // namespace korvale::runtime
