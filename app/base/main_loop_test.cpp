#include "app/base/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "testing/eventually.hpp"

namespace korvale::app {
namespace {

using Ran = std::vector<std::pair<int, std::thread::id>>;

// Iterates the default context on this thread until the condition holds.
bool iterate_until(const std::function<bool()>& condition) {
  return testkit::eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return condition();
  });
}

// The test thread plays the main thread inside its loop while the guard lives.
struct OwnedContext {
  OwnedContext() { EXPECT_TRUE(g_main_context_acquire(g_main_context_default())); }
  ~OwnedContext() { g_main_context_release(g_main_context_default()); }
  OwnedContext(const OwnedContext&) = delete;
  OwnedContext& operator=(const OwnedContext&) = delete;
};

MainJob record(Ran& ran, int n) {
  return [&ran, n] { ran.emplace_back(n, std::this_thread::get_id()); };
}

// Whichever thread posts, with or without the context, a job waits for the loop to turn and runs
// on the main thread in the order posted.
TEST(PostToMain, QueuesFromEveryThreadAndRunsInOrderOnTheMainThread) {
  const auto main_thread = std::this_thread::get_id();
  Ran ran;
  // No loop runs here, as after the main loop has ended: the default context is free for any
  // thread to take, and a job must still wait for the main thread.
  std::thread([&] {
    post_to_main(record(ran, 1));
    post_to_main(record(ran, 2));
  }).join();
  post_to_main(record(ran, 3));
  {
    const OwnedContext inside_the_loop;
    post_to_main(record(ran, 4));
  }
  EXPECT_TRUE(ran.empty()) << "ran at once, by the thread that posted";
  ASSERT_TRUE(iterate_until([&] { return ran.size() >= 4; }));
  const Ran expected = {{1, main_thread}, {2, main_thread}, {3, main_thread}, {4, main_thread}};
  EXPECT_EQ(ran, expected);
}

TEST(OnMainThread, OnlyTheThreadThatOwnsTheContextIsTheMainThread) {
  {
    const OwnedContext inside_the_loop;
    EXPECT_TRUE(on_main_thread());
    std::thread([] { EXPECT_FALSE(on_main_thread()); }).join();
  }
  // The context is free, as after the loop has ended: no thread is inside it.
  EXPECT_FALSE(on_main_thread());
  std::thread([] { EXPECT_FALSE(on_main_thread()); }).join();
}

}  // namespace
}  // namespace korvale::app
