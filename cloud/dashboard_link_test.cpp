// The link with its real HTTP client against the fake dashboard, on the system's clocks.
#include <gtest/gtest.h>

#include <future>

#include "cloud/cloud_link.hpp"
#include "core/json/parse.hpp"
#include "testing/cloud/link_bench.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_dashboard/fake_dashboard.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::eventually;

TEST(DashboardLink, LinksBeatsAndRunsACommandOnce) {
  auto dashboard = testkit::FakeDashboard::start();
  dashboard->offer(600, 2);
  // The link runs in real time here, so a small value keeps the waits for heartbeats short.
  dashboard->set_next_heartbeat(2);
  testkit::LinkBench bench;
  auto config = bench.config();
  config.backend_url = dashboard->url();
  // No client is set, which makes the runner build its real HTTP one; only the keyring comes from
  // the bench.
  LinkDeps deps;
  deps.runner.keyring = bench.keyring;
  testkit::LogCapture logs;
  auto link = CloudLink::start_with(bench.device, config, std::move(deps));
  ASSERT_TRUE(link) << link.error();
  auto asker = runtime::testkit::make_runtime("asker", 1);

  const auto started = runtime::testkit::await_on(asker.handle(), link->link_start());
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->user_code, "USER-1");
  // Approved only once the start has been answered; a later poll then brings the token, which the
  // first heartbeat must carry as its bearer.
  dashboard->approve("tok-e2e-secret", "dev-e2e", "dj@example.com");
  ASSERT_TRUE(eventually([&] { return !dashboard->requests("heartbeat/").empty(); }));
  EXPECT_EQ(dashboard->requests("heartbeat/")[0].header("authorization"), "Bearer tok-e2e-secret");
  ASSERT_TRUE(eventually([&] { return link->status().state == LinkState::linked; }));
  EXPECT_EQ(link->status().email, "dj@example.com");

  dashboard->queue_command("cmd-go-1", "go_on_air");
  // The id in a heartbeat's body is the link's report on the command. Once it is seen the command
  // has been taken up, so the counts below need no wait.
  ASSERT_TRUE(eventually([&] {
    for (const auto& r : dashboard->requests("heartbeat/")) {
      if (r.body.find("\"cmd-go-1\"") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(bench.device->go_on_air_calls(), 1);
  EXPECT_EQ(logs.count("cloud link: go on air requested from the dashboard"), 1u);
  // Both the token and the device code passed through the link during this test, and neither may
  // show up in its log.
  EXPECT_EQ(logs.all_text().find("tok-e2e-secret"), std::string::npos);
  EXPECT_EQ(logs.all_text().find("device-code-1"), std::string::npos);
}

}  // namespace
}  // namespace korvale::cloud
