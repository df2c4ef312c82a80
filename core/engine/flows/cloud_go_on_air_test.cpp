/*
 * Runs the go_on_air flow on an engine talking to a fake service, and checks the requests sent,
 * the answer returned and the state left behind. The fixture starts service and engine logged out;
 * a test then writes the login into State itself, mostly through settle(), which also waits until
 * the first heartbeat and configuration fetch are over so that they don't mix with the requests
 * under test. Tests steer the flow by editing State, by scripting replies or by holding requests
 * at the service while something changes. Held requests must be released before their completion
 * is waited for, or the wait blocks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/flows/go_on_air.hpp"
#include "core/engine/flows/stop.hpp"
#include "core/engine/kernel/core.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_service/fake_service.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using Code = CoreError::Code;
using testkit::eventually;
using testkit::FakeService;
using namespace std::chrono_literals;

constexpr std::string_view kPending =
    "handover pending: waiting for the backend to put this device on air";

// An engine against the fake service, logged in as "dev-1" of its radio. The heartbeat is
// quiet: after its first report the service asks for the next one a minute later.
class CloudGoOnAir : public ::testing::Test {
 protected:
  // The service is set up before Core::start because the engine takes its address from the
  // options. The token is kept so that log_in() can present the one issued for dev-1.
  void SetUp() override {
    service_ = FakeService::start();
    service_->radio().set_config(testkit::ServiceConfig{});
    service_->radio().set_next_heartbeat_s(60.0);
    token_ = service_->radio().add_device("dev-1");
    auto options = testkit::engine_options(dir_.path());
    options.backend_url = service_->url();
    auto started = Core::start(options, false, fakes_.deps());
    ASSERT_TRUE(started) << to_string(started.error());
    core_ = *started;
  }
  // A test that ends early on a failed assertion can leave go-on-air requests held, so they are
  // let go before the engine shuts down. Both pointers are checked because SetUp can stop before
  // setting them.
  void TearDown() override {
    if (service_) service_->release("go-on-air/");
    if (core_) core_->shutdown();
  }

  // Writes the login straight into State, with no login request. Generation 1 is the value the
  // stale-reply test later moves past.
  void log_in() {
    core_->with_state([&](State& s) {
      s.token = token_;
      s.persisted.device_id = "dev-1";
      s.persisted.mode = api::Mode::Korvale;
      s.login_generation = 1;
    });
  }
  // Logged in, the first report answered and the configuration fetched.
  void settle() {
    log_in();
    // The first report answered: the next one is a minute away.
    ASSERT_TRUE(eventually([&] {
      // The 60.0 s set in SetUp shows up in the log as 60000 ms. The message is compared first, so
      // fields.at(0) is read only on entries of that kind.
      for (const auto& e : logs_.entries()) {
        if (e.message == "next heartbeat" && e.fields.at(0).value == "60000") return true;
      }
      return false;
    }));
    // The heartbeat's answer doesn't mean the fetch is done, so the cached configuration is
    // awaited separately. Otherwise a late fetch could be counted among a test's own requests.
    ASSERT_TRUE(eventually([&] {
      return core_->with_state([](const State& s) { return s.persisted.config.has_value(); });
    }));
  }
  // Starts the flow without waiting, so that a test can act while the request is held.
  runtime::Completion<std::expected<void, CoreError>> start_go_on_air() {
    return core_->start_task(&flows::go_on_air);
  }
  // Blocks until the flow ends. A completion that brings no answer becomes Code::Other, which
  // keeps it apart from the codes the tests expect.
  std::expected<void, CoreError> go_on_air() {
    auto answer = start_go_on_air().wait_blocking();
    if (!answer) return std::unexpected(CoreError(Code::Other, "lost"));
    return *answer;
  }
  std::uint32_t inflight() const {
    return core_->with_state([](const State& s) { return s.go_on_air_inflight; });
  }
  std::uint64_t seq() const {
    return core_->with_state(
        [](const State& s) { return s.persisted.role_state.local_action_seq; });
  }

  // Members are destroyed in reverse order, so the engine pointer goes before the service, the
  // fakes and the directory its options refer to.
  testkit::TempDir dir_;
  testkit::EngineFakes fakes_ = testkit::make_engine_fakes();
  std::unique_ptr<FakeService> service_;
  std::shared_ptr<Core> core_;
  std::string token_;
  testkit::LogCapture logs_;
};

// Covers two refusals: logged out, where not even the configuration may be asked for, and already
// on air, where the local action sequence must stay as it was and no go-on-air request may leave.
TEST_F(CloudGoOnAir, ARefusedRequestAsksNothingAndChangesNothing) {
  const auto logged_out = go_on_air();
  ASSERT_FALSE(logged_out);
  EXPECT_EQ(logged_out.error().code(), Code::NotLoggedIn);
  EXPECT_TRUE(service_->requests("config/").empty());

  settle();
  // The role is set by hand, so the service has seen no go-on-air request when the flow refuses.
  core_->with_state([](State& s) { s.persisted.role_state.role = api::Role::OnAir; });
  const auto before = seq();
  const auto on_air = go_on_air();
  ASSERT_FALSE(on_air);
  EXPECT_EQ(on_air.error().code(), Code::AlreadyOnAir);
  EXPECT_EQ(seq(), before);
  EXPECT_TRUE(service_->requests("go-on-air/").empty());
}

TEST_F(CloudGoOnAir, FetchesTheConfigurationFirstWhenItIsMissingOrOutdated) {
  log_in();
  // Nothing cached yet and the heartbeat not fetching: the fetch comes before the request,
  // which is granted.
  core_->with_state([](State& s) { s.config_due = false; });
  // With heartbeats held, a config request seen below can't be the result of a heartbeat's reply.
  service_->hold("heartbeat/");
  EXPECT_TRUE(go_on_air());
  const auto sent = service_->requests();
  std::vector<std::string> order;
  for (const auto& r : sent) {
    if (r.path.ends_with("config/") || r.path.ends_with("go-on-air/")) order.push_back(r.path);
  }
  // Only the first and last entries are checked, so a further fetch between them doesn't fail the
  // test.
  ASSERT_GE(order.size(), 2u);
  EXPECT_TRUE(order.front().ends_with("config/"));
  EXPECT_TRUE(order.back().ends_with("go-on-air/"));
  EXPECT_TRUE(logs_.contains("go on air requested"));
  EXPECT_EQ(core_->role(), api::Role::OnAir);
  // TearDown releases only go-on-air requests, so the held heartbeats are let go here.
  service_->release("heartbeat/");
}

// With a configuration cached, a pending channel or an announced newer version is fetched before
// the request; not while a channel request is out, whose own end asks for the configuration.
TEST_F(CloudGoOnAir, FetchesFirstForAPendingChannelOrAStaleConfigurationButNotDuringASwitch) {
  struct Case {
    const char* name;
    bool pending;
    bool stale;
    bool switching;
    bool fetched;
  };
  const Case cases[] = {
      {"channel pending", true, false, false, true},
      {"configuration stale", false, true, false, true},
      {"channel pending while its request is out", true, false, true, false},
      {"nothing to fetch", false, false, false, false},
  };
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one engine. Standby is restored first, since a grant in the previous case
    // would make this request fail with AlreadyOnAir.
    core_->with_state([&](State& s) {
      s.persisted.role_state.role = api::Role::Standby;
      if (c.pending) s.persisted.channel_pending = "main";
      s.config_stale = c.stale;
      s.channel_switching = c.switching;
    });
    // The request list keeps growing over the cases, so its length now marks where this case's
    // requests begin.
    const auto before = service_->requests().size();
    (void)go_on_air();
    const auto sent = service_->requests();
    std::size_t fetches = 0;
    // Counting ends at the go-on-air request, because only a fetch made before it matters. With
    // "channel pending" the order config/, go-on-air/ gives 1; with nothing to fetch the loop
    // breaks at once and gives 0.
    for (std::size_t i = before; i < sent.size(); ++i) {
      if (sent[i].path.ends_with("go-on-air/")) break;
      if (sent[i].path.ends_with("config/")) ++fetches;
    }
    EXPECT_EQ(fetches, c.fetched ? 1u : 0u);
    // The pending channel is set by some cases but cleared by none, and the one set during a
    // switch isn't fetched for first, so it is reset here before the next case.
    core_->with_state([](State& s) {
      s.channel_switching = false;
      s.persisted.channel_pending.reset();
      s.config_stale = false;
    });
    flows::local_stop(*core_);
  }
}

// A grant removes an audio error from last_error, while a storage error has to survive it. The
// count of requests in flight must be back at 0 either way.
TEST_F(CloudGoOnAir, AGrantPutsTheDeviceOnAirAndClearsAShownErrorButNotAStorageOne) {
  settle();
  struct Case {
    CoreError shown;
    bool cleared;
  };
  const Case cases[] = {{CoreError(Code::Audio, "could not open mic"), true},
                        {CoreError(Code::Storage, "saving the state failed: disk full"), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(api::to_string(c.shown));
    core_->with_state([&](State& s) {
      s.persisted.role_state.role = api::Role::Standby;
      s.last_error = c.shown;
    });
    EXPECT_TRUE(go_on_air());
    core_->with_state([&](const State& s) {
      EXPECT_EQ(s.persisted.role_state.role, api::Role::OnAir);
      EXPECT_EQ(s.last_error.has_value(), !c.cleared);
      EXPECT_EQ(s.go_on_air_inflight, 0u);
    });
  }
  // Both grants took effect at once, so the hand-over message must not appear.
  EXPECT_FALSE(logs_.contains(kPending));
}

// With dev-0 on air the service opens a hand-over to dev-1 instead of granting at once. The flow
// still answers success, but the role stays Standby.
TEST_F(CloudGoOnAir, AnotherDeviceOnAirLeavesTheHandOverPendingAndAnswersSuccess) {
  service_->radio().add_device("dev-0");
  service_->radio().set_on_air_device("dev-0");
  settle();
  EXPECT_TRUE(go_on_air());
  EXPECT_TRUE(logs_.contains("go on air requested"));
  EXPECT_TRUE(logs_.contains(kPending));
  EXPECT_EQ(core_->role(), api::Role::Standby);
  ASSERT_TRUE(service_->radio().handover());
  EXPECT_EQ(service_->radio().handover()->to_device, "dev-1");
}

// The scripted 409 carries the code transition_in_progress, which must reach the caller as
// Code::TransitionInProgress. A failure has to lower the in-flight count too, here from 1 to 0.
TEST_F(CloudGoOnAir, AFailedRequestReturnsTheServicesErrorWithTheCountBack) {
  settle();
  service_->on_api("go-on-air/",
                   testkit::ScriptedReply(409, R"({"code":"transition_in_progress"})"));
  const auto refused = go_on_air();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), Code::TransitionInProgress);
  EXPECT_EQ(inflight(), 0u);
  EXPECT_EQ(core_->role(), api::Role::Standby);
}

// Two requests overlap, and the first reply arrives after the second request has begun. It must be
// ignored yet answered with success, and only the second may change the role.
TEST_F(CloudGoOnAir, OnlyTheReplyOfTheLatestRequestIsActedOn) {
  settle();
  service_->hold("go-on-air/");
  std::vector<std::uint32_t> counts{inflight()};
  auto first = start_go_on_air();
  // Waiting until the first request is held before starting the second fixes their order at the
  // service.
  ASSERT_TRUE(service_->wait_held("go-on-air/", 1));
  counts.push_back(inflight());
  auto second = start_go_on_air();
  ASSERT_TRUE(service_->wait_held("go-on-air/", 2));
  counts.push_back(inflight());

  ASSERT_TRUE(service_->release_one("go-on-air/"));
  EXPECT_TRUE(*first.wait_blocking());
  counts.push_back(inflight());
  EXPECT_TRUE(logs_.contains("go-on-air reply superseded by a newer local action: ignored"));
  EXPECT_EQ(core_->role(), api::Role::Standby) << "the first reply was acted on";

  ASSERT_TRUE(service_->release_one("go-on-air/"));
  EXPECT_TRUE(*second.wait_blocking());
  counts.push_back(inflight());
  // The count is 0 at rest, 1 and 2 as the requests go out, then 1 and 0 as they are answered, so
  // an ignored reply is counted down like one that is acted on.
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 1, 2, 1, 0}));
  EXPECT_EQ(core_->role(), api::Role::OnAir);
  EXPECT_EQ(logs_.count("superseded by a newer local action"), 1u);
}

// The login generation goes from 1 to 2 while the request is held, so its reply belongs to an
// earlier login. It must leave the role alone but still lower the in-flight count.
TEST_F(CloudGoOnAir, AReplyOfAnEarlierLoginIsDroppedWithSuccess) {
  settle();
  service_->hold("go-on-air/");
  auto asked = start_go_on_air();
  ASSERT_TRUE(service_->wait_held("go-on-air/", 1));
  core_->with_state([](State& s) { ++s.login_generation; });
  service_->release("go-on-air/");
  EXPECT_TRUE(*asked.wait_blocking());
  EXPECT_TRUE(logs_.contains("reply of a previous login dropped"));
  EXPECT_EQ(core_->role(), api::Role::Standby);
  EXPECT_EQ(inflight(), 0u);
}

}  // namespace
}  // namespace korvale::engine
