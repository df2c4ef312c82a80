#include "app/window/page_calls.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/base/command_error.hpp"
#include "testing/eventually.hpp"

namespace korvale::app {
namespace {

using commands::Answer;
using commands::Reply;
using commands::Result;

// Iterates the default context on this thread until the condition holds.
bool iterate_until(const std::function<bool()>& condition) {
  return testkit::eventually([&] {
    g_main_context_iteration(nullptr, FALSE);
    return condition();
  });
}

// No loop runs here, as after the main loop has ended: the default context is free for any
// thread to take, and a job must still wait for the main thread.
TEST(PostToMainLoop, JobsRunOnlyWhenTheMainThreadIteratesInTheOrderPosted) {
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::pair<int, std::thread::id>> ran;
  auto job = [&ran](int n) {
    return [&ran, n] { ran.emplace_back(n, std::this_thread::get_id()); };
  };
  std::thread([&] {
    post_to_main_loop(job(1));
    post_to_main_loop(job(2));
  }).join();
  post_to_main_loop(job(3));
  EXPECT_TRUE(ran.empty()) << "ran at once, by the thread that posted";
  ASSERT_TRUE(iterate_until([&] { return ran.size() >= 3; }));
  const std::vector<std::pair<int, std::thread::id>> expected = {
      {1, main_thread}, {2, main_thread}, {3, main_thread}};
  EXPECT_EQ(ran, expected);
}

// The page's reply (WebKit objects inside) goes through the same poster: answered or dropped on
// a pool thread late, it is delivered on the main thread.
TEST(PostToMainLoop, ALateReplyIsDeliveredOnTheMainThread) {
  const struct {
    const char* what;
    std::function<void(Reply&)> end;
    Answer outcome;
  } cases[] = {
      {"answered", [](Reply& r) { r.resolve(Result(std::string("late"))); }, Answer(R"("late")")},
      {"dropped", [](Reply& r) { Reply gone = std::move(r); },
       std::unexpected(shell_error_json("other", "the command ended without an answer"))},
  };
  for (const auto& c : cases) {
    std::optional<std::pair<Answer, std::thread::id>> delivered;
    Reply reply(commands::posted(post_to_main_loop, [&](Answer outcome) {
      delivered.emplace(std::move(outcome), std::this_thread::get_id());
    }));
    std::thread([&] { c.end(reply); }).join();
    EXPECT_FALSE(delivered) << c.what << ": delivered by the pool thread";
    ASSERT_TRUE(iterate_until([&] { return delivered.has_value(); })) << c.what;
    EXPECT_EQ(delivered->first, c.outcome) << c.what;
    EXPECT_EQ(delivered->second, std::this_thread::get_id()) << c.what;
  }
}

}  // namespace
}  // namespace korvale::app
