/*
 * Runs the release check against a fake web host on a real shell whose emitter, opener and sleeper
 * are test doubles. Most cases script a reply for "/latest.json", run one check on the task pool
 * while the test thread waits, and then compare four traces: the result, the log, the events sent
 * and the notice kept. The periodic tests drive time by waking the sleeper by hand. The address
 * comes from an environment variable, set for the length of a scope by a guard.
 */
#include "app/release/release_check.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

#include "app/base/command_error.hpp"
#include "app/config/services.hpp"
#include "core/json/json.hpp"
#include "testing/app/shell_test_support.hpp"
#include "testing/app/sleeper_test_support.hpp"
#include "testing/env_guard.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_web/fake_web_host.hpp"
#include "testing/log_capture.hpp"

namespace korvale::app::release_check {
namespace {

using testkit::eventually;
using testkit::FakeWebHost;
using testkit::ScriptedReply;
using namespace std::chrono_literals;

constexpr const char* kEnv = "KORVALE_BROADCASTER_RELEASE_URL";

// Records the pages asked for; fails when told to.
class FakeOpener : public UriOpener {
 public:
  // The address is recorded before the failure is returned, so opened() lists failed attempts too.
  // The lock lets the opener be called from a thread other than the test's.
  std::expected<void, std::string> open(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(uri);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

std::string upper(std::string text) {
  // Going through unsigned char matters: toupper is undefined for negative values, which a plain
  // char can have.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string document(std::string_view version, std::string_view url_object = "{}") {
  // Doubled braces are fmt's escape for single ones: document("0.3.0") gives
  // {"version":"0.3.0","url":{}}. The version is pasted in without JSON escaping, so it must not
  // contain quotes or backslashes.
  return fmt::format(R"({{"version":"{}","url":{}}})", version, url_object);
}

// Members are built in the order written, and make() hands the opener and the emitter to the
// shell, so both must stay above it.
struct ReleaseFixture : ::testing::Test {
  std::unique_ptr<FakeWebHost> host = FakeWebHost::start();
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<test::RecordingEmitter> events = std::make_shared<test::RecordingEmitter>();
  std::shared_ptr<Shell> shell = make();
  std::shared_ptr<test::FakeSleeper> sleeper = std::make_shared<test::FakeSleeper>();
  testkit::LogCapture logs;

  // The pool goes first, so that no check runs once the sleeper lets every wait go.
  ~ReleaseFixture() override {
    shell.reset();
    sleeper->stop();
  }

  std::shared_ptr<Shell> make() {
    Shell::Deps deps;
    deps.emitter = events;
    deps.release = std::make_shared<ReleaseState>(opener);
    engine::CoreOptions options;
    // The version every release in these tests is compared with. It is separate from the one in
    // the user agent, which comes from the program's own configuration.
    options.app_version = "0.4.0";
    return Shell::create(options, "/nonexistent/logs", std::move(deps)).value();
  }

  CheckResult check(const std::string& url) {
    auto made = client();
    EXPECT_TRUE(made.has_value());
    // There are two layers of result: the outer one says whether the task ran to its end, the
    // inner one is the check's own. Only the inner one is returned, so a failed check is not a
    // test failure here.
    auto answer = shell->tasks().start(run_check(shell, *made, url)).wait_blocking();
    EXPECT_TRUE(answer.has_value());
    return std::move(*answer);
  }
  std::string latest_url() const { return host->url("/latest.json"); }
  // Pages are built on the built-in prefix, otherwise notice_for would drop them from the notice.
  std::string page(std::string_view path) const {
    return std::string(kServices.release_page_prefix) + std::string(path);
  }
};

TEST(ReleaseSource, FollowsTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> want;
  };
  const std::string builtin(kServices.release_url);
  // Blank text counts as unset and gives the built-in address. Outer white space, including the
  // newline, is removed from an address, and only the small-letter "off" yields none.
  const Case cases[] = {
      {std::nullopt, builtin},
      {" off ", std::nullopt},
      {"off", std::nullopt},
      {"OFF", "OFF"},
      {"   ", builtin},
      {"", builtin},
      {" http://127.0.0.1:9/latest.json\n", "http://127.0.0.1:9/latest.json"},
  };
  for (const auto& c : cases) {
    testkit::EnvGuard env(kEnv, c.env);
    EXPECT_EQ(source_url(), c.want) << c.env.value_or("(unset)");
  }
}

TEST(ReleaseClient, IdentifiesTheProgram) {
  // The 0.4.0 here follows the program's configured version, so this text and the header expected
  // further down change with it.
  EXPECT_EQ(user_agent(), "KorvaleBroadcaster/0.4.0 (linux)");
  auto made = client();
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->limits().timeout, 15s);
  EXPECT_EQ(made->limits().max_body, 1024u * 1024u);
}

TEST_F(ReleaseFixture, ANewerReleaseIsLoggedKeptAndSentOnce) {
  // "xx" points outside the release site and is dropped from the notice, which is why the payload
  // below names only "en".
  host->on("/latest.json",
           ScriptedReply(200, document("0.5.0", fmt::format(R"({{"en":"{}","xx":"https://x/"}})",
                                                            page("download")))));
  // Both rounds return the notice, but the second finds it already held, so there is one log line
  // and one event for two requests.
  for (int round = 0; round < 2; ++round) {
    auto got = check(latest_url());
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->version, "0.5.0");
  }
  EXPECT_EQ(logs.count("release check: 0.5.0 is available (running 0.4.0)"), 1u);
  const auto sent = events->events("release-available");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload,
            fmt::format(R"({{"version":"0.5.0","currentVersion":"0.4.0","url":{{"en":"{}"}}}})",
                        page("download")));
  ASSERT_TRUE(get_release_notice(*shell).has_value());
  EXPECT_EQ(json::to_text(*get_release_notice(*shell)), sent[0].payload);
  const auto asked = host->requests("/latest.json");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].header("user-agent"), "KorvaleBroadcaster/0.4.0 (linux)");

  // A different notice replaces the kept one and is sent; an older release keeps it.
  host->on("/latest.json", ScriptedReply(200, document("vv0.6")));
  // "vv0.6" reads as 0.6.0, newer than 0.4.0 and different from the kept 0.5.0, so it is stored
  // and sent as a second event.
  ASSERT_TRUE(check(latest_url()).has_value());
  EXPECT_EQ(events->events("release-available").size(), 2u);
  host->on("/latest.json", ScriptedReply(200, document("0.3.0")));
  // 0.3.0 is compared with the running 0.4.0, not with the kept notice: the answer is none, and
  // "vv0.6" stays.
  auto older = check(latest_url());
  ASSERT_TRUE(older.has_value());
  EXPECT_FALSE(older->has_value());
  EXPECT_TRUE(logs.contains("release check: 0.4.0 is the latest"));
  ASSERT_TRUE(get_release_notice(*shell).has_value());
  EXPECT_EQ(get_release_notice(*shell)->version, "vv0.6");
  EXPECT_EQ(events->events("release-available").size(), 2u);
}

TEST_F(ReleaseFixture, BrokenAnswersAreFailuresThatKeepNothing) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string error;  // the start of the failure's text
  };
  // The cases follow the stages of a check: status, JSON, version, size. The last body is 2 MiB of
  // nines, twice the limit, and fails for its size before its version is looked at.
  const Case cases[] = {
      {"404", ScriptedReply(404, "gone"), "HTTP 404 Not Found"},
      {"503", ScriptedReply(503, ""), "HTTP 503 Service Unavailable"},
      {"no version", ScriptedReply(200, R"({"url":{}})"), "missing field `version`"},
      {"not JSON", ScriptedReply(200, "<html>"), ""},
      {"unreadable version", ScriptedReply(200, document("V9.0")), "unreadable version V9.0"},
      {"2 MiB", ScriptedReply(200, document(std::string(2 * 1024 * 1024, '9'))),
       "reply body larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    // Emptied each round, so that the failure line found below belongs to this case and not to an
    // earlier one.
    logs.clear();
    host->on("/latest.json", c.reply);
    auto got = check(latest_url());
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
    EXPECT_TRUE(logs.contains(log::Level::info, "release check failed: " + got.error())) << c.name;
  }
  // Looked at once after all cases: a single stored notice or event from any of them would show
  // here.
  EXPECT_FALSE(get_release_notice(*shell).has_value());
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ReleaseFixture, AnAddressThatIsNoneFailsWithTheClientsText) {
  // In capitals the word is an ordinary address, and one the client cannot use. The exact text is
  // the client's, so the test only asks that there is some.
  testkit::EnvGuard env(kEnv, "OFF");
  const auto url = source_url();
  ASSERT_EQ(url, "OFF");
  auto got = check(*url);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().empty());
  EXPECT_TRUE(logs.contains("release check failed: "));
}

// The window's check: the address of the environment, its own client, and every failure as
// "update_check_failed".
TEST_F(ReleaseFixture, TheWindowsCheckAnswersUpdateCheckFailed) {
  host->on("/latest.json", ScriptedReply(200, document("0.5.0")));
  host->on("/gone.json", ScriptedReply(404, "gone"));
  const auto window_check = [&](std::optional<std::string> env) {
    // The guard must live until the wait ends: check_release reads the variable when the task
    // runs, not when it is made.
    testkit::EnvGuard guard(kEnv, std::move(env));
    auto answer = shell->tasks().start(check_release(shell)).wait_blocking();
    EXPECT_TRUE(answer.has_value());
    return std::move(*answer);
  };
  const auto off = window_check("off");
  ASSERT_FALSE(off);
  EXPECT_EQ(to_json(off.error()),
            R"({"code":"update_check_failed","detail":"release check is off"})");
  const auto gone = window_check(host->url("/gone.json"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(to_json(gone.error()),
            R"({"code":"update_check_failed","detail":"HTTP 404 Not Found"})");
  const auto newer = window_check(latest_url());
  ASSERT_TRUE(newer) << to_json(newer.error());
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "0.5.0");
  // The window's check goes through run_check too, so its notice is kept just as one from the
  // periodic check.
  EXPECT_EQ(get_release_notice(*shell), *newer);
}

// An address from the environment may not bring the document over plain http from another host.
TEST_F(ReleaseFixture, APlainHttpDocumentComesOnlyFromLoopback) {
  // The host name does not help: the scheme alone decides for a host that is not loopback.
  testkit::EnvGuard env(kEnv, "http://releases.example.com/latest.json");
  auto got = check(*source_url());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "plain http refused: https only (http only for loopback hosts)");
}

TEST_F(ReleaseFixture, OpensOnlyPagesOfTheReleaseSite) {
  const std::string prefix(kServices.release_page_prefix);
  const std::string host_name(kServices.release_host);
  // Every refused address gets this same error, which names the site and does not repeat the
  // address.
  const std::string refused = shell_error_json("invalid_input", "not a " + host_name + " page");
  struct Case {
    std::string url;
    bool opens;
  };
  // The prefix must match to its last slash. Without it the host name could go on, as in
  // ".evil.net", or turn into a user name before "@", with the real host after it. Scheme and
  // letter case must match as well.
  const Case cases[] = {
      {prefix, true},
      {prefix + "en/0.5", true},
      {prefix.substr(0, prefix.size() - 1), false},
      {"http://" + host_name + "/", false},
      {"https://" + upper(host_name) + "/", false},
      {"https://" + host_name + ".evil.net/", false},
      {"https://" + host_name + "@evil.net/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = open_release_page(*shell, c.url);
    EXPECT_EQ(got.has_value(), c.opens) << c.url;
    if (!c.opens) {
      EXPECT_EQ(to_json(got.error()), refused) << c.url;
    }
  }
  // Only the two accepted addresses reached the opener, in order; the refused ones were stopped
  // before it.
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{prefix, prefix + "en/0.5"}));

  // An accepted page can still fail to open: the code is then "open_failed" and the detail is the
  // opener's own text.
  opener->fail_with("no browser");
  auto failed = open_release_page(*shell, prefix);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(to_json(failed.error()), R"({"code":"open_failed","detail":"no browser"})");
}

TEST_F(ReleaseFixture, ThePeriodicCheckWaitsAMinuteThenSixHours) {
  testkit::EnvGuard env(kEnv, latest_url());
  host->on("/latest.json", ScriptedReply(200, document("0.5.0")));
  spawn(shell, sleeper->sleeper(shell->tasks()));
  // One recorded wait means the loop has reached its first pause, so the empty request list below
  // shows that nothing is fetched before it ends.
  ASSERT_TRUE(eventually([&] { return sleeper->asked().size() == 1; }));
  EXPECT_TRUE(host->requests().empty());
  sleeper->wake();
  // The second wait is asked for only after the check has finished, so the request and event
  // counts can be read without further waiting.
  ASSERT_TRUE(eventually([&] { return sleeper->asked().size() == 2; }));
  EXPECT_EQ(sleeper->asked(), (std::vector<std::chrono::seconds>{60s, 21'600s}));
  EXPECT_EQ(host->requests("/latest.json").size(), 1u);
  EXPECT_EQ(events->events("release-available").size(), 1u);
  sleeper->wake();
  ASSERT_TRUE(eventually([&] { return sleeper->asked().size() == 3; }));
  // The second round fetches again but finds the same notice held: two requests, still one event.
  EXPECT_EQ(host->requests("/latest.json").size(), 2u);
  EXPECT_EQ(events->events("release-available").size(), 1u);
}

TEST_F(ReleaseFixture, NoPeriodicCheckWhenOff) {
  testkit::EnvGuard env(kEnv, " off ");
  // With the check off, spawn logs and returns before it starts a task, so both results can be
  // tested at once without polling.
  spawn(shell, sleeper->sleeper(shell->tasks()));
  EXPECT_TRUE(logs.contains(log::Level::info, "release check: off"));
  EXPECT_TRUE(sleeper->asked().empty());
}

}  // namespace
}  // namespace korvale::app::release_check
