#include "app/window/page_calls.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/base/command_error.hpp"
#include "app/base/main_loop.hpp"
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

// The page's reply (WebKit objects inside) goes through post_to_main: answered or dropped on a
// pool thread late, it is delivered on the main thread.
TEST(PostToMain, ALateReplyIsDeliveredOnTheMainThread) {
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
    Reply reply(commands::posted(post_to_main, [&](Answer outcome) {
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
