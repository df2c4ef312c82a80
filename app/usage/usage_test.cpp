#include "app/usage/usage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/config/services.hpp"
#include "core/json/json.hpp"
#include "core/util/read_file.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/app/sleeper_test_support.hpp"
#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_web/fake_web_host.hpp"
#include "testing/log_capture.hpp"
#include "testing/manual_clock.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::app::usage {
namespace {

using testkit::FakeWebHost;
using testkit::ScriptedReply;
using namespace std::chrono_literals;

constexpr const char* kEnv = "KORVALE_BROADCASTER_USAGE_STATS";
constexpr std::string_view kSend = "/api/send";

api::ServerProfile profile(std::string id, api::ServerKind kind, std::string host,
                           std::uint16_t port, std::string mount = "/live") {
  api::ServerProfile p;
  p.id = std::move(id);
  p.kind = kind;
  p.host = std::move(host);
  p.port = port;
  p.mount = std::move(mount);
  return p;
}

api::SinkStatus sink(std::optional<std::string> profile_id, api::SinkState state,
                     std::int64_t stream_id = 1, std::string mount = "/live") {
  api::SinkStatus s;
  s.profile_id = std::move(profile_id);
  s.state = state;
  s.stream_id = stream_id;
  s.mount = std::move(mount);
  s.bitrate = 128;
  return s;
}

api::Snapshot standalone(std::vector<api::SinkStatus> sinks) {
  api::Snapshot s;
  s.mode = api::Mode::Standalone;
  s.profiles = {profile("p1", api::ServerKind::Icecast, "HTTP://Stream.Example.com:8000/x", 8000),
                profile("p2", api::ServerKind::Shoutcast2, "192.168.1.5", 8001),
                profile("p3", api::ServerKind::Shoutcast1, "radio.korvale.com", 8002)};
  s.sinks = std::move(sinks);
  return s;
}

std::string name_of(const testkit::ReceivedRequest& r) {
  auto body = json::parse(r.body);
  if (!body) return "?";
  const auto* payload = body->find("payload");
  const auto* name = payload ? payload->find("name") : nullptr;
  return name && name->is_string() ? name->string : "?";
}

struct UsageFixture : ::testing::Test {
  testkit::TempDir dir;
  std::unique_ptr<FakeWebHost> host = start_host();
  std::shared_ptr<testkit::ManualClock> clock = std::make_shared<testkit::ManualClock>();
  std::shared_ptr<test::FakeSleeper> sleeper = std::make_shared<test::FakeSleeper>();
  testkit::LogCapture logs;
  std::shared_ptr<Usage> usage;
  std::shared_ptr<Shell> shell;

  static std::unique_ptr<FakeWebHost> start_host() {
    auto h = FakeWebHost::start();
    h->on(kSend, ScriptedReply(200, "{}"));
    return h;
  }
  void load(std::filesystem::path data_dir = {}) {
    if (data_dir.empty()) data_dir = dir.path();
    usage = Usage::load(data_dir, {.endpoint = host->url(kSend), .clock = clock});
    Shell::Deps deps;
    deps.emitter = std::make_shared<test::RecordingEmitter>();
    deps.usage = usage;
    shell = Shell::create({}, "/nonexistent/logs", std::move(deps)).value();
    usage->attach(shell->tasks());
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : host->requests(kSend)) out.push_back(name_of(r));
    std::ranges::sort(out);
    return out;
  }
  // The requests run as detached tasks: a test waits for those it expects, and a later one
  // it expects is the barrier for one that should not have come.
  bool got(std::size_t count) { return host->wait_requests(kSend, count); }

  ~UsageFixture() override {
    shell.reset();
    sleeper->stop();
  }
};

TEST_F(UsageFixture, NothingGoesOutWithoutConsent) {
  load();
  const auto connected = standalone({sink("p1", api::SinkState::Connected)});
  usage->observe(connected);
  ASSERT_TRUE(usage->set_consent(false, connected).has_value());
  usage->observe(connected);
  usage->daily(connected);
  EXPECT_FALSE(usage->sending());
  // Agreeing later sends only what is due then: nothing of the earlier snapshots was queued.
  ASSERT_TRUE(usage->set_consent(true, standalone({})).has_value());
  ASSERT_TRUE(got(1));
  usage->daily(standalone({}));
  ASSERT_TRUE(got(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"app_start", "daily_active"}));
}

TEST_F(UsageFixture, EachServerIsReportedOncePerRun) {
  load();
  auto now = standalone(
      {sink("p1", api::SinkState::Connected), sink("p2", api::SinkState::Connected, 2),
       sink("p3", api::SinkState::Connecting, 3), sink("gone", api::SinkState::Connected, 4),
       sink(std::nullopt, api::SinkState::Connected, 5)});
  ASSERT_TRUE(usage->set_consent(true, now).has_value());
  ASSERT_TRUE(got(3));
  EXPECT_EQ(names(),
            (std::vector<std::string>{"app_start", "stream_connected", "stream_connected"}));
  // A reconnect of the same servers adds nothing; a server connecting for the first time does.
  now.sinks[0].state = api::SinkState::Connecting;
  usage->observe(now);
  now.sinks[0].state = api::SinkState::Connected;
  now.sinks[0].reconnects = 1;
  usage->observe(now);
  now.sinks[2].state = api::SinkState::Connected;
  usage->observe(now);
  ASSERT_TRUE(got(4));
  EXPECT_EQ(names().size(), 4u);
}

TEST_F(UsageFixture, TheBodyIsSortedAndExact) {
  load();
  ASSERT_TRUE(usage->set_consent(true, standalone({sink("p1", api::SinkState::Connected)})));
  ASSERT_TRUE(got(2));
  const auto requests = host->requests(kSend);
  const auto stream = std::ranges::find(requests, "stream_connected", name_of);
  ASSERT_NE(stream, requests.end());
  const std::string arch(build_arch());
  EXPECT_EQ(
      stream->body,
      fmt::format(
          R"({{"payload":{{"data":{{"arch":"{}","bitrate":128,"endpoint":"icecast http://stream.example.com:8000/live","format":"mp3","host":"stream.example.com","kind":"icecast","mode":"standalone","mount":"/live","os":"linux","port":8000,"target":"other","tls":false,"version":"0.4.0"}},"hostname":"{}","language":"","name":"stream_connected","referrer":"","screen":"","title":"Korvale Dudezodazoz","url":"/standalone","website":"{}"}},"type":"event"}})",
          arch, kServices.usage_hostname, kServices.usage_site_id));
  EXPECT_EQ(stream->method, "POST");
  EXPECT_EQ(stream->header("content-type"), "application/json");
  EXPECT_EQ(stream->header("user-agent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/150.0.0.0 Safari/537.36 KorvaleBroadcaster/0.4.0");
}

TEST(UsageEvents, StreamDataByKindAndMode) {
  auto snapshot =
      standalone({sink("p2", api::SinkState::Connected), sink("p3", api::SinkState::Connected)});
  const auto events = stream_events(snapshot, "standalone");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].key, "s:shoutcast2 http://private:8001 sid 1");
  EXPECT_EQ(
      json::to_text(events[0].data),
      R"({"bitrate":128,"endpoint":"shoutcast2 http://private:8001 sid 1","format":"mp3","host":"private","kind":"shoutcast2","port":8001,"sid":1,"target":"other","tls":false})");
  EXPECT_EQ(events[1].key, "s:shoutcast1 http://radio.korvale.com:8002");
  EXPECT_EQ(events[1].data.at("target"), json::Value::from_string("korvale"));

  // Cloud mode: one stream on two targets with the same mount is one server.
  api::Snapshot cloud;
  cloud.mode = api::Mode::Korvale;
  cloud.radio = api::RadioRef{"radio-x", "Radio X"};
  cloud.sinks = {sink(std::nullopt, api::SinkState::Connected, 7, "/main"),
                 sink(std::nullopt, api::SinkState::Connected, 7, "/main"),
                 sink(std::nullopt, api::SinkState::Idle, 8, "/main")};
  const auto keys = stream_events(cloud, "korvale");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, "e:7:/main");
  EXPECT_EQ(keys[1].key, keys[0].key);
  EXPECT_EQ(
      json::to_text(base_fields(cloud, "korvale", "0.4.0")),
      fmt::format(
          R"({{"arch":"{}","mode":"korvale","os":"linux","radio":"radio-x","version":"0.4.0"}})",
          build_arch()));
  // A standalone snapshot names no radio.
  snapshot.radio = cloud.radio;
  EXPECT_FALSE(base_fields(snapshot, "standalone", "0.4.0").contains("radio"));
}

TEST(UsageEvents, ModeLabel) {
  api::Snapshot s;
  EXPECT_EQ(mode_label(s), std::nullopt);
  s.logged_in = true;
  EXPECT_EQ(mode_label(s), "korvale");
  s.mode = api::Mode::Standalone;
  EXPECT_EQ(mode_label(s), "standalone");
  s.logged_in = false;
  s.mode = api::Mode::Korvale;
  EXPECT_EQ(mode_label(s), "korvale");
}

TEST_F(UsageFixture, NoLabelNoEvent) {
  load();
  api::Snapshot unknown;
  unknown.sinks = {sink(std::nullopt, api::SinkState::Connected)};
  ASSERT_TRUE(usage->set_consent(true, unknown));
  usage->daily(unknown);
  unknown.logged_in = true;
  usage->observe(unknown);
  ASSERT_TRUE(got(2));
  EXPECT_EQ(names(), (std::vector<std::string>{"app_start", "stream_connected"}));
}

TEST_F(UsageFixture, OnlyTheExactWordsSwitchItOff) {
  struct Case {
    std::optional<std::string> env;
    bool available;
  };
  const Case cases[] = {{std::nullopt, true}, {" off ", false}, {"false", false}, {"0", false},
                        {"OFF", true},        {"no", true},     {"", true},       {"1", true}};
  for (const auto& c : cases) {
    testkit::EnvGuard env(kEnv, c.env);
    logs.clear();
    load();
    EXPECT_EQ(usage->available(), c.available) << c.env.value_or("(unset)");
    EXPECT_EQ(usage_stats_status(*shell), (UsageStatus{c.available, std::nullopt}));
    EXPECT_TRUE(logs.contains(fmt::format("usage stats: available={} consent=None", c.available)));
  }
  // Switched off, the consent is still stored and shown, and nothing is ever sent.
  testkit::EnvGuard env(kEnv, "off");
  load();
  ASSERT_TRUE(usage->set_consent(true, standalone({sink("p1", api::SinkState::Connected)})));
  EXPECT_EQ(json::to_text(usage->status()), R"({"available":false,"consent":true})");
  EXPECT_FALSE(usage->sending());
  usage->daily(standalone({}));
  // The host's log stays empty: the next test's requests go to a host of their own.
  EXPECT_TRUE(host->requests().empty());
}

TEST_F(UsageFixture, TheDecisionIsStoredWithItsTime) {
  load();
  EXPECT_EQ(usage->consent(), std::nullopt);
  ASSERT_TRUE(usage->set_consent(false, std::nullopt));
  const auto text = util::read_file(dir.path() / "usage.json", {.max_bytes = 4096});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\n  \"consent\": false,\n  \"decidedAt\": 1709622489\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "usage.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logs.contains(log::Level::info, "usage stats: consent set to false"));

  logs.clear();
  load();
  EXPECT_EQ(usage->consent(), false);
  EXPECT_TRUE(logs.contains("usage stats: available=true consent=Some(false)"));
  ASSERT_TRUE(set_usage_stats(*shell, true));
  load();
  EXPECT_TRUE(logs.contains("consent=Some(true)"));
  EXPECT_EQ(json::to_text(usage_stats_status(*shell)), R"({"available":true,"consent":true})");
}

TEST_F(UsageFixture, AnUnreadableFileIsNotDecided) {
  for (std::string_view content :
       {"{", R"({"consent":true,"consent":false})", R"({"consent":"yes"})", R"({"consent":1})"}) {
    std::ofstream(dir.path() / "usage.json", std::ios::trunc) << content;
    load();
    EXPECT_EQ(usage->consent(), std::nullopt) << content;
  }
  std::ofstream(dir.path() / "usage.json", std::ios::trunc) << R"({"consent":true,"x":1})";
  load();
  EXPECT_EQ(usage->consent(), true);
}

TEST_F(UsageFixture, AFailedWriteLeavesTheDecisionAsItWas) {
  // A data folder below a plain file cannot be written, not even by root.
  std::ofstream(dir.path() / "plain") << "x";
  load(dir.path() / "plain" / "data");
  auto failed = set_usage_stats(*shell, true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(to_json(failed.error()).starts_with(R"({"code":"usage_stats_failed","detail":")"))
      << to_json(failed.error());
  EXPECT_EQ(usage_stats_status(*shell), (UsageStatus{true, std::nullopt}));
  EXPECT_FALSE(logs.contains("consent set to"));

  if (::geteuid() != 0) {
    const auto locked = dir.path() / "locked";
    std::filesystem::create_directories(locked);
    load(locked);
    ASSERT_TRUE(usage->set_consent(false, std::nullopt));
    ::chmod(locked.c_str(), 0500);
    EXPECT_FALSE(usage->set_consent(true, std::nullopt).has_value());
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(usage->consent(), false);
  }
}

TEST_F(UsageFixture, FailedRequestsAreLoggedNotRetried) {
  host->on(kSend, ScriptedReply(404, "no"));
  load();
  ASSERT_TRUE(usage->set_consent(true, standalone({})));
  ASSERT_TRUE(testkit::eventually([&] {
    return logs.contains(log::Level::info, "usage stats: app_start answered 404 Not Found");
  }));
  EXPECT_EQ(host->requests(kSend).size(), 1u);
}

TEST_F(UsageFixture, DailyWhileTheEngineRuns) {
  load();
  ASSERT_TRUE(usage->set_consent(true, std::nullopt));
  std::mutex mutex;
  std::optional<api::Snapshot> engine;  // none: the engine is down
  spawn_daily(shell, sleeper->sleeper(shell->tasks()), [&] {
    std::lock_guard lock(mutex);
    return engine;
  });
  ASSERT_TRUE(testkit::eventually([&] { return sleeper->asked().size() == 1; }));
  sleeper->wake();
  ASSERT_TRUE(testkit::eventually([&] { return sleeper->asked().size() == 2; }));
  {
    std::lock_guard lock(mutex);
    engine = standalone({});
    engine->role = api::Role::OnAir;
    engine->sending = true;
  }
  sleeper->wake();
  ASSERT_TRUE(got(1));
  ASSERT_TRUE(testkit::eventually([&] { return sleeper->asked().size() == 3; }));
  EXPECT_EQ(sleeper->asked(), (std::vector<std::chrono::seconds>{86'400s, 86'400s, 86'400s}));
  const auto requests = host->requests(kSend);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(name_of(requests[0]), "daily_active");
  EXPECT_NE(requests[0].body.find(R"("on_air":true)"), std::string::npos);
  EXPECT_NE(requests[0].body.find(R"("sending":true)"), std::string::npos);
}

}  // namespace
}  // namespace korvale::app::usage
