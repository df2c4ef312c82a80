/*
 * Drives the link from outside, through its handle, and checks what requests are answered with
 * while the runner works, as it stops and when it has no thread at all. Each test starts a link on
 * a bench of fakes and reads back statuses, recorded client calls or captured log lines. Requests
 * are awaited on a second runtime, so the test's thread can hold the link up or stop it while they
 * are pending.
 */
#include "cloud/cloud_link.hpp"

#include <gtest/gtest.h>

#include <future>

#include "testing/cloud/link_bench.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;
using testkit::LinkBench;
using Kind = Msg::Kind;

// The bench's fakes serve the runner, while the link's thread comes from the real runtime factory.
LinkDeps deps_of(const LinkBench& bench) {
  return LinkDeps{bench.deps(), runtime::Runtime::create};
}

// The asker's side: a request awaited on a runtime of the test's own.
struct Asker {
  runtime::Runtime rt = runtime::testkit::make_runtime("asker", 1);

  // Returns at once with a future, so that several requests can be outstanding together.
  std::future<MsgAnswer> ask(const CloudLink& link, Kind kind) {
    return runtime::testkit::spawn_watched(rt.handle(), link.ask(kind));
  }
  // Once this returns, every request asked before is on the link's queue: the one worker runs
  // each ask up to its first wait, where the request is sent already.
  void settle() { runtime::testkit::await_on(rt.handle(), nothing()); }
  static asio::awaitable<void> nothing() { co_return; }
};

TEST(CloudLink, AnswersQueuedRequestsInOrder) {
  LinkBench bench;
  auto link = CloudLink::start_with(bench.device, bench.config(), deps_of(bench));
  ASSERT_TRUE(link) << link.error();
  Asker asker;
  auto first = asker.ask(*link, Kind::LinkStart);
  auto second = asker.ask(*link, Kind::LinkCancel);
  asker.settle();
  const auto a = runtime::testkit::within_deadline(first);
  const auto b = runtime::testkit::within_deadline(second);
  ASSERT_TRUE(a && b);
  // The states tell the order: the start's answer shows linking, and the cancel's, handled after
  // it, shows unlinked.
  EXPECT_EQ(a->state, LinkState::linking);
  EXPECT_EQ(b->state, LinkState::unlinked);
  EXPECT_EQ(link->status(), *b) << "answered after the status was published";
}

// A stop that is ready together with queued requests: the loop's random start decides which
// comes first; either way every request is answered.
TEST(CloudLink, AStopBehindALongRequestLeavesTheQueuedOnesStopped) {
  // Fixing the draw makes both orders repeatable: with 0.0 the queued cancel is taken first, with
  // 0.5 the stop.
  for (double draw : {0.0, 0.5}) {
    LinkBench bench;
    bench.draw = [draw] { return draw; };
    std::promise<void> go;
    auto released = go.get_future().share();
    // The start call blocks until the promise is set, so the cancel and the stop are both waiting
    // by the time the runner is free again.
    bench.client->on_start([released] { released.wait(); });
    testkit::LogCapture logs;
    auto link = CloudLink::start_with(bench.device, bench.config(), deps_of(bench));
    ASSERT_TRUE(link);
    Asker asker;
    auto start = asker.ask(*link, Kind::LinkStart);
    // One recorded call means the start has left the queue and is in flight; only a cancel asked
    // after this is sure to queue behind it.
    ASSERT_TRUE(eventually([&] { return bench.client->calls("link/start/").size() == 1; }));
    auto queued = asker.ask(*link, Kind::LinkCancel);
    asker.settle();
    link->shutdown();
    go.set_value();

    const auto started = runtime::testkit::within_deadline(start);
    ASSERT_TRUE(started) << "the request in flight is answered";
    const auto cancel = runtime::testkit::within_deadline(queued);
    if (draw == 0.5) {
      ASSERT_FALSE(cancel);
      EXPECT_EQ(cancel.error(), CloudError(CloudError::Code::Stopped));
      EXPECT_EQ(link->status().state, LinkState::linking) << "the last published status stays";
    } else {
      ASSERT_TRUE(cancel) << "the request was checked first";
      EXPECT_EQ(cancel->state, LinkState::unlinked);
    }
    // Waiting for this line makes the next request meet a runner that has ended, not one still
    // stopping.
    ASSERT_TRUE(eventually([&] { return logs.contains("cloud link: stopped"); }));
    auto later = asker.ask(*link, Kind::Unlink);
    const auto after = runtime::testkit::within_deadline(later);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), CloudError(CloudError::Code::Stopped));
  }
}

TEST(CloudLink, WithoutARuntimeTheStartSucceedsAndEveryRequestIsStopped) {
  LinkBench bench;
  // A stored link lets the runner publish linked while it is being built, which the status check
  // below can tell from the default unlinked.
  bench.store_link();
  testkit::LogCapture logs;
  LinkDeps deps = deps_of(bench);
  deps.make_runtime = [](runtime::RuntimeOptions) -> std::expected<runtime::Runtime, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  };
  auto link = CloudLink::start_with(bench.device, bench.config(), std::move(deps));
  ASSERT_TRUE(link);
  EXPECT_TRUE(
      logs.contains(log::Level::error, "cloud link: no runtime: Resource temporarily unavailable"));
  EXPECT_EQ(link->status().state, LinkState::linked) << "the status the runner published";
  Asker asker;
  auto answer = asker.ask(*link, Kind::LinkStart);
  EXPECT_EQ(runtime::testkit::within_deadline(answer).error(),
            CloudError(CloudError::Code::Stopped));
}

TEST(CloudLink, AClientThatCannotBeBuiltFailsTheStart) {
  LinkBench bench;
  auto config = bench.config();
  config.backend_url = "http://svc.example";
  LinkDeps deps = deps_of(bench);
  // With no client given, the runner has to build its own from the settings, and that failure must
  // come out of start_with as its error.
  deps.runner.client = nullptr;
  auto link = CloudLink::start_with(bench.device, config, std::move(deps));
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().find("http client: "), std::string::npos) << link.error();
}

// The whole flow through the loop, moved by the fake timer: link, approve, beat.
TEST(CloudLink, LinksAndBeatsThroughTheLoop) {
  LinkBench bench;
  // Set before the link starts, so the approval is ready whenever the loop first polls.
  bench.client->next_poll(Linked{"dev-9", "tok-loop", Account{}});
  auto link = CloudLink::start_with(bench.device, bench.config(), deps_of(bench));
  ASSERT_TRUE(link);
  // Taken before the first request, so that what is published from here on counts as a change in
  // the last check.
  auto statuses = link->statuses();
  Asker asker;
  auto started = asker.ask(*link, Kind::LinkStart);
  ASSERT_TRUE(runtime::testkit::within_deadline(started));
  // At most six steps of one second. Each waits until the loop sleeps on the fake timer, as an
  // advance made earlier could pass before there is a sleeper to wake.
  for (int s = 0; s < 6 && bench.client->calls("heartbeat/").empty(); ++s) {
    ASSERT_TRUE(eventually([&] { return bench.timer->sleepers() == 1; }));
    bench.timer->advance(1s);
  }
  ASSERT_TRUE(eventually([&] { return bench.client->calls("heartbeat/").size() == 1; }));
  // The status gets a wait of its own: a recorded heartbeat call does not yet mean that its
  // outcome is published.
  ASSERT_TRUE(eventually([&] {
    return link->status().last_ok.has_value() && link->status().state == LinkState::linked;
  }));
  EXPECT_TRUE(statuses.has_changed());
}

}  // namespace
}  // namespace korvale::cloud
