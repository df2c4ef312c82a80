// The push pass and its push tasks in a running engine over fake senders: which connection gets
// which title, the rollback of a failed push, the back-off, the requests the servers see and how
// their answers are judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/flows/titles.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/util/lock.hpp"
#include "testing/engine/test_engine.hpp"
#include "testing/eventually.hpp"
#include "testing/log_capture.hpp"
#include "testing/tcp/scripted_server.hpp"
#include "testing/temp_dir.hpp"

namespace korvale::engine {
namespace {

using namespace std::chrono_literals;
using api::SinkState;
using Clock = std::chrono::steady_clock;

// The title a request carries: its "song" parameter, still URL-encoded.
std::string song_of(const std::string& url) {
  const auto at = url.find("song=");
  if (at == std::string::npos) return "(no song)";
  const auto from = at + 5;
  return url.substr(from, url.find('&', from) - from);
}

// A metadata client that records every request and answers it at once (HTTP 200 unless an
// answer was set for the request's port), or holds it until the test answers it.
class FakeHttp final : public MetadataHttp {
 public:
  using Answer = std::expected<MetadataReply, std::string>;
  struct Seen {
    MetadataRequest request;
    Clock::time_point at;
  };

  std::expected<MetadataReply, std::string> get(const MetadataRequest& request) override {
    auto guard = util::lock(mutex_);
    const std::size_t index = seen_.size();
    seen_.push_back({request, Clock::now()});
    answers_.emplace_back();
    changed_.notify_all();
    if (holding_) {
      changed_.wait(guard, [&] { return answers_[index].has_value() || released_; });
      if (answers_[index]) return *answers_[index];
    }
    for (const auto& [port, answer] : by_port_) {
      if (request.url.contains(":" + std::to_string(port) + "/")) return answer;
    }
    return MetadataReply{200, std::string()};
  }

  void hold(bool on) {
    auto guard = util::lock(mutex_);
    holding_ = on;
  }
  void answer_port(std::uint16_t port, Answer answer) {
    auto guard = util::lock(mutex_);
    std::erase_if(by_port_, [&](const auto& entry) { return entry.first == port; });
    by_port_.emplace_back(port, std::move(answer));
  }
  // Answers held request `index`.
  void answer(std::size_t index, Answer answer) {
    {
      auto guard = util::lock(mutex_);
      answers_.at(index) = std::move(answer);
    }
    changed_.notify_all();
  }
  // Lets every held request go with its port's answer; no request is held from now on.
  void release_all() {
    {
      auto guard = util::lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = testkit::kWaitLimit) {
    auto guard = util::lock(mutex_);
    return changed_.wait_for(guard, limit, [&] { return seen_.size() >= count; });
  }
  std::vector<Seen> seen() const {
    auto guard = util::lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<std::optional<Answer>> answers_;
  std::vector<std::pair<std::uint16_t, Answer>> by_port_;
  bool holding_ = false;
  bool released_ = false;
};

Timing quick() {
  Timing timing;
  timing.title_period = 50ms;
  timing.publisher_period = 50ms;
  return timing;
}

struct SinkOptions {
  std::uint16_t port = 8000;
  std::string username = "source";
  std::string password = "hackme";
  icecast::Dialect dialect = icecast::Icecast{};
  std::optional<api::ServerKind> kind = std::nullopt;  // set: one of the user's own servers
};

class TitlePush : public ::testing::Test {
 protected:
  void start(Timing timing = quick(), bool real_client = false) {
    auto deps = fakes.deps();
    if (!real_client) deps.metadata_http = http;
    deps.timing = timing;
    auto started = Core::start(testkit::engine_options(dir.path()), false, deps);
    ASSERT_TRUE(started) << api::to_string(started.error());
    core = *started;
  }

  void TearDown() override {
    http->release_all();
    if (core) core->shutdown();
  }

  // A sender of `key` that is connected at once.
  std::shared_ptr<testkit::FakeSender> connect(std::string key, SinkOptions options = {}) {
    auto spec = testkit::sink_spec(key);
    spec.target = "target-" + key;
    spec.request.host = "127.0.0.1";
    spec.request.port = options.port;
    spec.request.username = options.username;
    spec.request.password = options.password;
    spec.request.dialect = options.dialect;
    spec.kind = options.kind;
    auto sink = fakes.sinks->spawn(std::move(spec), core->signals());
    EXPECT_TRUE(sink);
    core->sinks().with_senders(
        [&](std::vector<SinkPtr>& sinks) { sinks.push_back(std::move(*sink)); });
    auto sender = fakes.sinks->sender(key);
    sender->set_state(SinkState::Connected);
    return sender;
  }

  std::optional<std::string> pushed(const std::string& key) const {
    return core->with_state([&](const State& s) -> std::optional<std::string> {
      for (const auto& [connection, title] : s.pushed_titles) {
        if (connection.first == key) return title;
      }
      return std::nullopt;
    });
  }
  bool failed(const std::string& key) const {
    return core->with_state([&](const State& s) { return s.push_failures.contains(key); });
  }

  testkit::TempDir dir;
  testkit::EngineFakes fakes = testkit::make_engine_fakes();
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<Core> core;
};

TEST_F(TitlePush, EachConnectionGetsEachTitleOnce) {
  start();
  // (user, title) of every request, in order; the user names the sender.
  std::vector<std::pair<std::string, std::string>> expected;
  auto step = [&](std::vector<std::pair<std::string, std::string>> more) {
    expected.insert(expected.end(), more.begin(), more.end());
    ASSERT_TRUE(http->wait_for(expected.size()));
  };

  // No sender yet: the first passes push nothing. One that connects later gets the title.
  flows::set_manual_title(*core, "A");
  ASSERT_TRUE(testkit::eventually(
      [&] { return core->with_state([](const State& s) { return s.title.current == "A"; }); }));
  auto a = connect("a", {.username = "a"});
  step({{"a", "A"}});
  // Another sender to the same server and mount has its own connection.
  auto b = connect("b", {.username = "b"});
  step({{"b", "A"}});
  // The same title set again is nothing new; only the newcomer gets it.
  flows::set_manual_title(*core, " A ");
  auto c = connect("c", {.username = "c"});
  step({{"c", "A"}});
  // A connection made again, within the same second too, is a new one.
  a->reconnect();
  step({{"a", "A"}});
  // No title: an empty one goes to the connections that had one, not to a new sender.
  flows::set_manual_title(*core, std::nullopt);
  step({{"a", ""}, {"b", ""}, {"c", ""}});
  auto d = connect("d", {.username = "d"});
  // A sender off line gets nothing; back on line it gets the title of now.
  b->set_state(SinkState::Unreachable);
  flows::set_manual_title(*core, "Z");
  step({{"a", "Z"}, {"c", "Z"}, {"d", "Z"}});
  b->set_state(SinkState::Connected);
  step({{"b", "Z"}});

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& seen : http->seen()) {
    got.emplace_back(seen.request.basic_auth->username, song_of(seen.request.url));
  }
  // Within one pass the pushes run side by side: compare each pass's requests as a set.
  auto in_passes = [](std::vector<std::pair<std::string, std::string>> list) {
    const std::size_t passes[] = {1, 1, 1, 1, 3, 3, 1};
    auto at = list.begin();
    for (const std::size_t size : passes) {
      if (list.end() - at < static_cast<std::ptrdiff_t>(size)) break;
      std::sort(at, at + static_cast<std::ptrdiff_t>(size));
      at += static_cast<std::ptrdiff_t>(size);
    }
    return list;
  };
  EXPECT_EQ(in_passes(got), in_passes(expected));
  // Stopped senders are forgotten by the next pass.
  core->sinks().with_senders([](std::vector<SinkPtr>& sinks) { sinks.clear(); });
  flows::set_manual_title(*core, "After");
  EXPECT_TRUE(testkit::eventually(
      [&] { return core->with_state([](const State& s) { return s.pushed_titles.empty(); }); }));
}

// Two requests on their way to one server could arrive in either order and leave the older
// title on air: a sender's next push waits for the answer to the one before, then goes at once
// (after a success) or after the back-off (after a failure), with the title of that moment.
TEST_F(TitlePush, ASendersPushesGoOneAfterTheOtherInTheirOrder) {
  testkit::LogCapture logs;
  auto timing = quick();
  timing.push_backoff = 1s;
  start(timing);
  connect("a");
  http->hold(true);
  const auto chosen = [&](const std::string& title) {
    return testkit::eventually(
        [&] { return core->with_state([&](const State& s) { return s.title.current == title; }); });
  };

  flows::set_manual_title(*core, "First");
  ASSERT_TRUE(http->wait_for(1));
  flows::set_manual_title(*core, "Second");
  ASSERT_TRUE(chosen("Second"));
  EXPECT_FALSE(http->wait_for(2, 300ms));
  http->answer(0, MetadataReply{200, std::string()});
  ASSERT_TRUE(http->wait_for(2));
  EXPECT_EQ(song_of(http->seen()[1].request.url), "Second");

  flows::set_manual_title(*core, "Third");
  ASSERT_TRUE(chosen("Third"));
  EXPECT_FALSE(http->wait_for(3, 300ms));
  http->answer(1, MetadataReply{500, std::string()});
  ASSERT_TRUE(testkit::eventually([&] { return failed("a"); }));
  EXPECT_TRUE(logs.contains(log::Level::warn, "metadata update: HTTP 500"));
  EXPECT_EQ(pushed("a"), "First");
  ASSERT_TRUE(http->wait_for(3));
  const auto seen = http->seen();
  EXPECT_EQ(song_of(seen[2].request.url), "Third");
  EXPECT_GE(seen[2].at - seen[1].at, timing.push_backoff);
  http->answer(2, MetadataReply{200, std::string()});
  EXPECT_TRUE(testkit::eventually([&] { return pushed("a") == "Third" && !failed("a"); }));
  EXPECT_EQ(http->seen().size(), 3u);
}

TEST_F(TitlePush, AFailedPushIsRolledBackAndRetriedAfterItsBackOff) {
  testkit::LogCapture logs;
  auto timing = quick();
  timing.push_backoff = 5s;
  start(timing);
  connect("good", {.port = 9000});
  connect("bad-1", {.port = 9001});
  connect("bad-2", {.port = 9002});
  http->answer_port(9001, MetadataReply{503, std::string()});
  http->answer_port(9002, std::unexpected(std::string("connection refused")));

  const auto before = Clock::now();
  flows::set_manual_title(*core, "First");
  ASSERT_TRUE(http->wait_for(3));
  ASSERT_TRUE(testkit::eventually([&] { return failed("bad-1") && failed("bad-2"); }));
  // Nothing had been sent to the failed connections before: their entries are gone.
  EXPECT_EQ(pushed("bad-1"), std::nullopt);
  EXPECT_EQ(pushed("bad-2"), std::nullopt);
  EXPECT_EQ(pushed("good"), "First");

  // Both failed tasks wait out their back-off, and the other server is served meanwhile: the
  // waits hold no worker of the engine.
  flows::set_manual_title(*core, "Second");
  ASSERT_TRUE(http->wait_for(4));
  EXPECT_TRUE(http->seen()[3].request.url.contains(":9000/"));
  EXPECT_EQ(song_of(http->seen()[3].request.url), "Second");
  EXPECT_EQ(pushed("bad-1"), std::nullopt);
  EXPECT_EQ(pushed("bad-2"), std::nullopt);

  // Then each gets the title of that moment once.
  http->answer_port(9001, MetadataReply{200, std::string()});
  http->answer_port(9002, MetadataReply{204, std::string()});
  ASSERT_TRUE(http->wait_for(6));
  const auto seen = http->seen();
  for (std::size_t i = 4; i < seen.size(); ++i) {
    EXPECT_EQ(song_of(seen[i].request.url), "Second");
    EXPECT_GE(seen[i].at - before, timing.push_backoff);
  }
  ASSERT_TRUE(testkit::eventually([&] { return !failed("bad-1") && !failed("bad-2"); }));
  EXPECT_EQ(pushed("bad-1"), "Second");
  EXPECT_EQ(pushed("bad-2"), "Second");
  EXPECT_EQ(logs.count("metadata update: HTTP 503"), 1u);
  EXPECT_EQ(logs.count("metadata update: connection refused"), 1u);
}

TEST_F(TitlePush, AFailureAfterASuccessPutsThePreviousTitleBack) {
  auto timing = quick();
  timing.push_backoff = 1s;
  start(timing);
  connect("a");
  flows::set_manual_title(*core, "Good");
  ASSERT_TRUE(http->wait_for(1));
  ASSERT_TRUE(testkit::eventually([&] { return pushed("a") == "Good"; }));
  http->answer_port(8000, MetadataReply{404, std::string()});
  flows::set_manual_title(*core, "Lost");
  ASSERT_TRUE(testkit::eventually([&] { return failed("a"); }));
  EXPECT_EQ(pushed("a"), "Good");
  http->answer_port(8000, MetadataReply{200, std::string()});
  ASSERT_TRUE(http->wait_for(3));
  EXPECT_EQ(song_of(http->seen()[2].request.url), "Lost");
  EXPECT_TRUE(testkit::eventually([&] { return pushed("a") == "Lost" && !failed("a"); }));
}

// What a server sees of a title update, with the product's client.
TEST_F(TitlePush, EachServerKindGetsItsOwnRequest) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  auto server = [&] {
    return std::make_unique<testkit::ScriptedServer>(
        std::vector<testkit::Script>{{testkit::Step::read_head(), testkit::Step::write(ok)}});
  };
  auto cloud = server();
  auto own_icecast = server();
  auto shoutcast1 = server();
  auto shoutcast2 = server();
  start(quick(), true);
  connect("cloud", {.port = cloud->port(), .username = "source", .password = "cloud-pw"});
  connect("own", {.port = own_icecast->port(),
                  .username = "dj",
                  .password = "own-pw",
                  .kind = api::ServerKind::Icecast});
  connect("sc1", {.port = shoutcast1->port(),
                  .password = "sc1 pw&",
                  .dialect = icecast::Shoutcast1{},
                  .kind = api::ServerKind::Shoutcast1});
  connect("sc2", {.port = shoutcast2->port(),
                  .password = "sc2-pw",
                  .dialect = icecast::Shoutcast2{3},
                  .kind = api::ServerKind::Shoutcast2});
  flows::set_manual_title(*core, "Caf\xC3\xA9 & Co");

  for (auto* s : {cloud.get(), own_icecast.get(), shoutcast1.get(), shoutcast2.get()}) {
    ASSERT_TRUE(s->wait_for_connections(1, testkit::kWaitLimit));
    ASSERT_TRUE(s->wait_idle(testkit::kWaitLimit));
  }
  struct Expect {
    std::string_view name;
    const testkit::ScriptedServer* server;
    std::string request_line;
    std::optional<std::string> authorization;
    std::string agent;
  };
  const std::string song = "song=Caf%C3%A9%20%26%20Co";
  const Expect expects[] = {
      {"a cloud target: no charset", cloud.get(),
       "GET /admin/metadata?mount=%2Flive&mode=updinfo&" + song + " HTTP/1.1",
       "Basic c291cmNlOmNsb3VkLXB3", "KorvaleBroadcaster/1.4.0"},
      {"the user's own Icecast: UTF-8 said", own_icecast.get(),
       "GET /admin/metadata?mount=%2Flive&mode=updinfo&" + song + "&charset=UTF-8 HTTP/1.1",
       "Basic ZGo6b3duLXB3", "KorvaleBroadcaster/1.4.0"},
      {"Shoutcast 1: the password in the address", shoutcast1.get(),
       "GET /admin.cgi?pass=sc1%20pw%26&mode=updinfo&" + song + " HTTP/1.1", std::nullopt,
       "Mozilla/5.0 (compatible; KorvaleBroadcaster)"},
      {"Shoutcast 2: its stream id too", shoutcast2.get(),
       "GET /admin.cgi?sid=3&pass=sc2-pw&mode=updinfo&" + song + " HTTP/1.1", std::nullopt,
       "Mozilla/5.0 (compatible; KorvaleBroadcaster)"},
  };
  for (const auto& e : expects) {
    SCOPED_TRACE(e.name);
    const auto sent = e.server->received(0);
    EXPECT_TRUE(sent.starts_with(e.request_line + "\r\n")) << sent;
    if (e.authorization) {
      EXPECT_TRUE(sent.contains("\r\nAuthorization: " + *e.authorization + "\r\n")) << sent;
    } else {
      EXPECT_FALSE(sent.contains("Authorization")) << sent;
    }
    EXPECT_TRUE(sent.contains("\r\nUser-Agent: " + e.agent + "\r\n")) << sent;
  }
}

TEST_F(TitlePush, TheServersAnswersAreJudged) {
  struct Case {
    std::string key;
    std::string reply;
    std::optional<std::string> warning;  // none: sent
  };
  auto http_reply = [](std::string status, std::string body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  const Case cases[] = {
      {"refused", http_reply("200 OK", "<?xml?><resp><return>0</return></resp>"),
       "metadata update refused by the server"},
      {"refused-in-bad-utf8", http_reply("200 OK", "\xFF\xFE<return>0</return>\xC3"),
       "metadata update refused by the server"},
      {"accepted", http_reply("200 OK", "<return>1</return>"), std::nullopt},
      {"empty", http_reply("204 No Content", ""), std::nullopt},
      {"unreadable", http_reply("200 OK", std::string(70'000, 'x')), std::nullopt},
      {"unauthorised", http_reply("401 Unauthorized", ""), "metadata update: HTTP 401"},
      {"missing", http_reply("404 Not Found", "<return>1</return>"), "metadata update: HTTP 404"},
  };
  testkit::LogCapture logs;
  std::vector<std::unique_ptr<testkit::ScriptedServer>> servers;
  for (const auto& c : cases) {
    servers.push_back(std::make_unique<testkit::ScriptedServer>(
        std::vector<testkit::Script>{{testkit::Step::read_head(), testkit::Step::write(c.reply)}}));
  }
  start(quick(), true);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    connect(cases[i].key, {.port = servers[i]->port(),
                           .dialect = icecast::Shoutcast2{1},
                           .kind = api::ServerKind::Shoutcast2});
  }
  flows::set_manual_title(*core, "Judged");

  auto outcome_of = [&](const std::string& key) -> std::optional<log::Entry> {
    for (const auto& e : logs.entries()) {
      const bool ours = std::ranges::any_of(
          e.fields, [&](const log::Field& f) { return f.name == "target" && f.value == key; });
      if (ours && (e.message == "title sent" || e.message.starts_with("metadata update"))) {
        return e;
      }
    }
    return std::nullopt;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string target = "target-" + c.key;
    ASSERT_TRUE(testkit::eventually([&] { return outcome_of(target).has_value(); }));
    const auto entry = *outcome_of(target);
    if (c.warning) {
      EXPECT_EQ(entry.level, log::Level::warn);
      EXPECT_EQ(entry.message, *c.warning);
      EXPECT_TRUE(testkit::eventually([&] { return failed(c.key); }));
    } else {
      EXPECT_EQ(entry.level, log::Level::debug);
      EXPECT_EQ(entry.message, "title sent");
      EXPECT_EQ(pushed(c.key), "Judged");
    }
    ASSERT_EQ(entry.fields.size(), 2u);
    EXPECT_EQ(entry.fields[0].name, "mount");
    EXPECT_EQ(entry.fields[0].value, "/live");
  }
}

// The Shoutcast password travels in the address: whatever goes wrong, neither the address nor
// the password shows up in a log line.
TEST_F(TitlePush, NoFailureEverTellsTheAddressOrThePassword) {
  const std::string password = "Pw&s3cret-Tx";
  const std::string encoded = "Pw%26s3cret-Tx";
  testkit::ScriptedServer silent({{testkit::Step::read_head(), testkit::Step::hold()}});
  testkit::ScriptedServer resets({{testkit::Step::read_head(), testkit::Step::reset()}});
  testkit::ScriptedServer echoes(
      {{testkit::Step::read_head(),
        testkit::Step::write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 300\r\n\r\n"),
        testkit::Step::echo()}});
  auto closed = std::make_unique<testkit::ScriptedServer>(std::vector<testkit::Script>{});
  const std::uint16_t closed_port = closed->port();
  closed.reset();  // nothing listens there any more

  testkit::LogCapture logs;
  auto timing = quick();
  timing.metadata_request = 1s;
  start(timing, true);
  const std::uint16_t ports[] = {silent.port(), resets.port(), echoes.port(), closed_port};
  for (std::size_t i = 0; i < std::size(ports); ++i) {
    connect("sc-" + std::to_string(i), {.port = ports[i],
                                        .password = password,
                                        .dialect = icecast::Shoutcast1{},
                                        .kind = api::ServerKind::Shoutcast1});
  }
  flows::set_manual_title(*core, "Secret test");
  ASSERT_TRUE(testkit::eventually([&] {
    return logs.count("metadata update") >= std::size(ports);
  })) << logs.all_text();

  const std::string all = logs.all_text();
  for (const std::string_view secret : {std::string_view(password), std::string_view(encoded),
                                        std::string_view("pass="), std::string_view("admin.cgi")}) {
    EXPECT_FALSE(all.contains(secret)) << secret << " in: " << all;
  }
}

}  // namespace
}  // namespace korvale::engine
