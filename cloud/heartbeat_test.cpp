/*
 * Drives the runner tick by tick against a scripted client, a fake device and a timer that the
 * tests move by hand. A test queues replies or errors, sets the device's state, ticks, and then
 * reads the recorded requests, the stored file, the log and the runner's schedule. The Heartbeat
 * tests cover intervals, backoff, levels and revocation; the Commands tests cover which dashboard
 * commands run, and that their ids reach the disk first. A reply must be queued before the tick
 * that uses it, and the clock moved before a tick that should find a heartbeat due.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/runner.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "testing/cloud/link_bench.hpp"
#include "testing/cloud/runner_peer.hpp"
#include "testing/log_capture.hpp"
#include "testing/runtime/runtime_test_support.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::LinkBench;
using testkit::RunnerPeer;
using testkit::ScriptedLinkClient;
using Code = CloudError::Code;

// The default of 60 s keeps the interval out of the way in tests about commands; passing nullopt
// leaves it to the configured default.
HeartbeatReply reply_with(std::vector<Command> commands, std::optional<double> next = 60) {
  HeartbeatReply r;
  r.next_heartbeat_s = next;
  r.commands = std::move(commands);
  return r;
}

// Keeps the order of the body. A body without the key gives an empty list too, so an empty result
// means that nothing was reported.
std::vector<std::string> executed_in(const json::Value& body) {
  std::vector<std::string> ids;
  if (const auto* list = body.find("executed_commands")) {
    for (const auto& v : list->array) ids.push_back(v.string);
  }
  return ids;
}

// A linked runner in standalone mode whose first heartbeat is due.
struct LinkedRunner {
  explicit LinkedRunner(bool file_only = true) : bench(file_only) {
    // The link has to be stored before make, so that the runner starts from a linked file and its
    // first tick sends a heartbeat.
    bench.store_link();
    runner = bench.make();
  }
  std::size_t beats() const { return bench.client->calls("heartbeat/").size(); }
  // Needs at least one heartbeat, as back() on an empty list is undefined; the tests check beats()
  // or tick first.
  json::Value last_body() const { return bench.client->calls("heartbeat/").back().body; }

  // Declared before the runner so that it is destroyed after it; members go in reverse order.
  LinkBench bench;
  std::shared_ptr<Runner> runner;
};

TEST(Heartbeat, TheIntervalComesFromTheReply) {
  // Pairs of the reply's seconds and the resulting interval: 1 is raised to 2 s and 3600 cut to
  // 300 s, while a missing, zero or negative value gives the default of 60 s.
  const std::pair<std::optional<double>, std::chrono::nanoseconds> cases[] = {
      {std::nullopt, 60s}, {1, 2s}, {45.5, 45500ms}, {3600, 300s}, {0, 60s}, {-5, 60s}};
  for (const auto& [next, interval] : cases) {
    // The two ends of the jitter: a draw of 0 gives the factor 0.9 and a draw of 1 gives 1.1.
    for (double draw : {0.0, 1.0}) {
      LinkedRunner l;
      l.bench.draw = [draw] { return draw; };
      l.bench.client->next_heartbeat(reply_with({}, next));
      l.bench.tick(*l.runner);
      ASSERT_EQ(l.beats(), 1u);
      EXPECT_EQ(RunnerPeer(l.runner).heartbeat_interval(), interval);
      const auto wait = RunnerPeer(l.runner).next_heartbeat() - l.bench.timer->now();
      const auto expected = std::chrono::duration_cast<std::chrono::nanoseconds>(
          interval * (draw == 0.0 ? 0.9 : 1.1));
      // Allows 2 ns because the expected value is cut to whole nanoseconds where jitter rounds,
      // and both go through doubles.
      EXPECT_NEAR(static_cast<double>(wait.count()), static_cast<double>(expected.count()), 2.0)
          << next.value_or(-1) << " draw " << draw;
    }
  }
}

TEST(Heartbeat, ChangesComeForwardFiveSecondsAfterTheLastStartButNotWhileFailing) {
  // On the test's clock the first heartbeat starts at 0 s, the role changes at 3 s, the tick at 4
  // s is still too early and the one at 5 s sends it.
  LinkedRunner l;
  l.bench.tick(*l.runner);
  ASSERT_EQ(l.beats(), 1u);
  l.bench.timer->advance(3s);
  l.bench.device->set_role(api::Role::OnAir);
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 1u) << "3 s after the start";
  l.bench.timer->advance(1s);
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 1u);
  l.bench.timer->advance(1s);
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 2u) << "5 s after the start";
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 2u) << "the same signature brings nothing";

  // While a failure is pending a change waits for the retry.
  l.bench.client->next_heartbeat(std::unexpected(ApiError::transport("down")));
  // A full interval makes a regular heartbeat due, and that one takes the queued failure.
  l.bench.timer->advance(60s);
  l.bench.tick(*l.runner);
  ASSERT_EQ(RunnerPeer(l.runner).failures(), 1u);
  l.bench.timer->advance(4s);
  // The role changes 4 s into the 5 s backoff, so this tick must stay silent; the tick a second
  // later sends the retry, which carries the new role.
  l.bench.device->set_role(api::Role::Standby);
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 3u);
  l.bench.timer->advance(1s);
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 4u) << "the retry, 5 s after the failed start";
}

// Every tick folds the engine's levels into the window; a heartbeat sends the loudest since the
// one before (and the latest loudness) and starts the window afresh.
TEST(Heartbeat, TheLevelsAreTheLoudestSinceTheLastHeartbeat) {
  LinkedRunner l;
  // The levels are set before the tick because the tick is what reads them; a reading replaced
  // between two ticks would go unseen.
  const auto tick_with = [&](std::chrono::seconds after, api::Levels levels) {
    l.bench.timer->advance(after);
    l.bench.device->set_levels(levels);
    l.bench.tick(*l.runner);
  };
  const auto sent_levels = [&] { return json::to_text(*l.last_body().find("levels")); };
  tick_with(0s, {.rms_db{-30, -31}, .peak_db{-20, -21}, .loudness_lufs = -23});
  ASSERT_EQ(l.beats(), 1u);
  EXPECT_EQ(sent_levels(),
            R"({"loudness_lufs":-23.0,"peak_db":[-20.0,-21.0],"rms_db":[-30.0,-31.0]})");

  // Each channel keeps its own maximum: rms -6 comes from this tick and -9 from the next, peaks -1
  // and -4 likewise. Loudness follows the latest reading, so -16 replaces the louder -14.
  tick_with(1s, {.rms_db{-6, -40}, .peak_db{-1, -35}, .loudness_lufs = -14});
  tick_with(1s, {.rms_db{-40, -9}, .peak_db{-30, -4}, .loudness_lufs = -16});
  // 1 + 1 + 58 s completes the 60 s interval, so this quiet reading joins the window and the
  // heartbeat goes out in the same tick.
  tick_with(58s, {.rms_db{-50, -50}, .peak_db{-45, -45}, .loudness_lufs = -16});
  ASSERT_EQ(l.beats(), 2u);
  EXPECT_EQ(sent_levels(), R"({"loudness_lufs":-16.0,"peak_db":[-1.0,-4.0],"rms_db":[-6.0,-9.0]})")
      << "the loudest of the ticks between, not the reading at the heartbeat";

  // Without a loudness reading the body carries null; the -16 sent before must not linger.
  tick_with(60s, {.rms_db{-50, -50}, .peak_db{-45, -45}});
  ASSERT_EQ(l.beats(), 3u);
  EXPECT_EQ(sent_levels(),
            R"({"loudness_lufs":null,"peak_db":[-45.0,-45.0],"rms_db":[-50.0,-50.0]})")
      << "nothing of the window before";
}

// Leaving standalone mode pauses the heartbeats, even a due one; coming back makes one due at
// once.
TEST(Heartbeat, BackInStandaloneOneIsDueAtOnce) {
  LinkedRunner l;
  const auto tick_in = [&](std::chrono::seconds after, api::Mode mode) {
    l.bench.timer->advance(after);
    l.bench.device->set_mode(mode);
    l.bench.tick(*l.runner);
  };
  tick_in(0s, api::Mode::Standalone);
  ASSERT_EQ(l.beats(), 1u);
  // The mode changes at 10 s and the heartbeat falls due at 60 s, so the tick at 70 s finds it due
  // and must hold it back.
  tick_in(10s, api::Mode::Korvale);
  tick_in(60s, api::Mode::Korvale);
  EXPECT_EQ(l.beats(), 1u) << "due, but not in standalone mode";
  tick_in(1s, api::Mode::Standalone);
  ASSERT_EQ(l.beats(), 2u);

  // This time the regular heartbeat is not yet due when the mode returns, so the return itself has
  // to trigger it.
  tick_in(10s, api::Mode::Korvale);
  tick_in(10s, api::Mode::Standalone);
  EXPECT_EQ(l.beats(), 3u) << "20 s after the last one, not 60 s";
}

// Failures in a row wait 5, 10, 20 and then 30 s on air or 40 s in standby; a Retry-After that
// is longer wins; the delay counts from the start of the failed attempt.
TEST(Heartbeat, BacksOffShorterOnAir) {
  for (const api::Role role : {api::Role::OnAir, api::Role::Standby}) {
    LinkedRunner l;
    l.bench.device->set_role(role);
    // The delay doubles from 5 s. The fourth step would be 40 s, which standby gets in full and
    // the on-air cap cuts to 30 s.
    const std::chrono::nanoseconds waits[] = {5s, 10s, 20s, role == api::Role::OnAir ? 30s : 40s};
    for (const auto wait : waits) {
      l.bench.client->next_heartbeat(std::unexpected(ApiError::transport("down")));
      const auto start = l.bench.timer->now();
      l.bench.tick(*l.runner);
      EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat() - start, wait) << api::log_name(role);
      // Moving on by exactly the expected wait makes the next tick the next failure in a row; a
      // longer real wait would leave its queued error unused.
      l.bench.timer->advance(wait);
    }
    EXPECT_EQ(RunnerPeer(l.runner).status().last_error,
              CloudError(Code::BackendUnreachable, "down"));
  }
  // A new runner has no failures behind it, so its own backoff would be 5 s and the 120 s can come
  // from nothing but the Retry-After.
  LinkedRunner l;
  l.bench.client->next_heartbeat(std::unexpected(ScriptedLinkClient::http(429, 120)));
  const auto start = l.bench.timer->now();
  l.bench.tick(*l.runner);
  EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat() - start, 120s);
  EXPECT_EQ(RunnerPeer(l.runner).status().last_error, CloudError(Code::RateLimited));
}

TEST(Heartbeat, TheRetryCountsFromTheStartOfTheFailedAttempt) {
  LinkedRunner l;
  // The request fails only when the client's 15 s limit runs out.
  l.bench.client->on_heartbeat([&](const json::Value&) { l.bench.timer->advance(15s); });
  l.bench.client->next_heartbeat(std::unexpected(ApiError::transport("timed out")));
  testkit::LogCapture logs;
  l.bench.tick(*l.runner);
  // The attempt starts at 0 s and fails at 15 s, so the retry time of 5 s has already passed.
  // Counted from the failure it would be 20 s, and the tick below would send nothing.
  EXPECT_LE(RunnerPeer(l.runner).next_heartbeat(), l.bench.timer->now());
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.beats(), 2u) << "the next attempt at the next tick";
  bool fields = false;
  for (const auto& e : logs.entries()) {
    if (e.message == "cloud link: heartbeat failed: timed out") {
      // Checks the number and order of the fields as well as their values; the flag stays false if
      // the message is not logged at all.
      fields = e.fields.size() == 2 && e.fields[0].name == "failures" && e.fields[0].value == "1" &&
               e.fields[1].name == "retry_in" && e.fields[1].value == "5.0s";
    }
  }
  EXPECT_TRUE(fields);
}

TEST(Heartbeat, AnEmptyBodyIsAFailureAndAnEmptyObjectASuccess) {
  LinkedRunner l;
  // The error stands for a reply whose body could not be parsed: it is shown as a backend error
  // and backs off like any other first failure.
  l.bench.client->next_heartbeat(
      std::unexpected(ApiError::unexpected_reply("EOF while parsing a value")));
  const auto start = l.bench.timer->now();
  l.bench.tick(*l.runner);
  EXPECT_EQ(RunnerPeer(l.runner).status().last_error,
            CloudError(Code::Backend, "unexpected reply: EOF while parsing a value"));
  EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat() - start, 5s);
  l.bench.timer->advance(5s);
  // A reply without an interval or commands is still a success: it clears the error and falls back
  // to the default interval.
  l.bench.client->next_heartbeat(HeartbeatReply{});
  l.bench.tick(*l.runner);
  EXPECT_EQ(RunnerPeer(l.runner).status().last_error, std::nullopt);
  EXPECT_EQ(RunnerPeer(l.runner).heartbeat_interval(), 60s);
  EXPECT_EQ(RunnerPeer(l.runner).status().last_ok, "2024-03-05T07:08:14Z");
}

// Revocation while on air: the link is revoked, the stream is not touched.
TEST(Heartbeat, A401RevokesWithoutTouchingTheStream) {
  LinkedRunner l(false);
  l.bench.device->set_role(api::Role::OnAir);
  l.bench.client->next_heartbeat(std::unexpected(ScriptedLinkClient::http(401)));
  testkit::LogCapture logs;
  l.bench.tick(*l.runner);
  ASSERT_EQ(l.beats(), 1u);
  EXPECT_EQ(RunnerPeer(l.runner).status().state, LinkState::revoked);
  EXPECT_EQ(RunnerPeer(l.runner).status().email, "dj@example.com");
  // The 401 is handled before the failure path, so it leaves no error in the status.
  EXPECT_EQ(RunnerPeer(l.runner).status().last_error, std::nullopt);
  // The token is gone but the file keeps the device's id, and the status the account's email, so
  // the revoked link can still be named.
  EXPECT_EQ(l.bench.stored_token().kind, Kr::Kind::Missing);
  EXPECT_EQ(l.bench.stored_file().state, Persisted::revoked);
  EXPECT_EQ(l.bench.stored_file().device_id, "dev-1");
  EXPECT_TRUE(logs.contains(log::Level::warn, "streaming is not affected"));
  // Five minutes in all, as long as the longest interval a reply can set, so a heartbeat still
  // scheduled would show up here.
  for (int i = 0; i < 5; ++i) {
    l.bench.timer->advance(60s);
    l.bench.tick(*l.runner);
  }
  EXPECT_EQ(l.beats(), 1u) << "no heartbeat after the revocation";
  EXPECT_EQ(l.bench.device->local_stop_calls(), 0);
  EXPECT_EQ(l.bench.device->go_on_air_calls(), 0);
}

// The id is on disk before the command runs; the next heartbeat follows 2 s later and lists it.
TEST(Commands, AStopIsRecordedBeforeItRuns) {
  LinkedRunner l;
  std::vector<std::string> stored_at_stop;
  // Reads the file from inside the stop itself. A check after the tick could not tell whether the
  // id was saved before or after the command ran.
  l.bench.device->on_local_stop([&] { stored_at_stop = l.bench.stored_file().executed; });
  l.bench.client->next_heartbeat(reply_with({{"cmd-stop-1", "stop"}}));
  testkit::LogCapture logs;
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.bench.device->local_stop_calls(), 1);
  EXPECT_EQ(stored_at_stop, std::vector<std::string>{"cmd-stop-1"});
  EXPECT_TRUE(logs.contains(log::Level::warn, "cloud link: stop requested from the dashboard"));
  EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat(), l.bench.timer->now() + 2s);
  l.bench.timer->advance(2s);
  l.bench.tick(*l.runner);
  ASSERT_EQ(l.beats(), 2u);
  EXPECT_EQ(executed_in(l.last_body()), std::vector<std::string>{"cmd-stop-1"});
}

TEST(Commands, RepeatsDuplicatesAndEmptyIdsRunNoSecondTime) {
  // The first reply runs "a" and "b" once and skips the repeated "a" and the empty id. The second
  // lists both again and runs nothing. The third no longer lists "a", which was reported, so it is
  // dropped; the empty fourth drops "b" the same way and leaves the file empty.
  LinkedRunner l;
  l.bench.client->next_heartbeat(
      reply_with({{"a", "stop"}, {"a", "stop"}, {"", "stop"}, {"b", "go_on_air"}}));
  l.bench.client->next_heartbeat(reply_with({{"a", "stop"}, {"b", "go_on_air"}}));
  l.bench.client->next_heartbeat(reply_with({{"b", "go_on_air"}}));
  l.bench.client->next_heartbeat(reply_with({}));
  for (int i = 0; i < 4; ++i) {
    l.bench.tick(*l.runner);
    // Long enough for both waits, the 2 s after a fresh command and the regular 60 s, so each pass
    // sends one heartbeat.
    l.bench.timer->advance(60s);
  }
  EXPECT_EQ(l.bench.device->local_stop_calls(), 1);
  EXPECT_EQ(l.bench.device->go_on_air_calls(), 1);
  const auto beats = l.bench.client->calls("heartbeat/");
  ASSERT_EQ(beats.size(), 4u);
  EXPECT_EQ(executed_in(beats[1].body), (std::vector<std::string>{"a", "b"}));
  // "a" was reported and is no longer listed: dropped; "b" is still listed: kept.
  EXPECT_EQ(executed_in(beats[3].body), std::vector<std::string>{"b"});
  EXPECT_TRUE(l.bench.stored_file().executed.empty());
}

TEST(Commands, ANewRunnerOverTheSameFileRunsNothingAgain) {
  LinkBench bench;
  bench.store_link();
  {
    // The scope destroys this runner before the next is made, so what the second one knows of the
    // commands comes from the file.
    auto runner = bench.make();
    bench.client->next_heartbeat(reply_with({{"g-1", "go_on_air"}, {"s-1", "stop"}}));
    bench.tick(*runner);
  }
  auto again = bench.make();
  bench.client->next_heartbeat(reply_with({{"g-1", "go_on_air"}, {"s-1", "stop"}}));
  bench.tick(*again);
  EXPECT_EQ(bench.device->go_on_air_calls(), 1);
  EXPECT_EQ(bench.device->local_stop_calls(), 1);
  // The new runner's first heartbeat already reports the ids the old one ran, in the order they
  // were listed.
  EXPECT_EQ(executed_in(bench.client->calls("heartbeat/").back().body),
            (std::vector<std::string>{"g-1", "s-1"}));
}

// Trimming to 100 ids never drops one the dashboard still lists: that command would run again.
TEST(Commands, TheHundredIdsKeepEveryListedOne) {
  LinkedRunner l;
  std::vector<Command> listed;
  // Exactly the limit, so this round trims nothing and each id is stored.
  for (int i = 0; i < 100; ++i) listed.push_back({"id-" + std::to_string(i), "stop"});
  l.bench.client->next_heartbeat(reply_with(listed));
  l.bench.tick(*l.runner);
  ASSERT_EQ(l.bench.stored_file().executed.size(), 100u);
  ASSERT_EQ(l.bench.device->local_stop_calls(), 100);

  // The list now holds 101 ids, one too many, but since all are listed there is none to drop and
  // the file goes past the limit.
  listed.push_back({"id-new", "stop"});
  l.bench.client->next_heartbeat(reply_with(listed));
  // The same list once more: had id-0 been dropped in the round before, it would count as new here
  // and run a second time.
  l.bench.client->next_heartbeat(reply_with(listed));
  for (int i = 0; i < 2; ++i) {
    // Enough for both passes, because the new id makes the first of them shorten the next wait to
    // 2 s as well.
    l.bench.timer->advance(2s);
    l.bench.tick(*l.runner);
  }
  EXPECT_EQ(l.bench.device->local_stop_calls(), 101) << "id-0 ran once";
  const auto kept = l.bench.stored_file().executed;
  ASSERT_EQ(kept.size(), 101u);
  EXPECT_EQ(kept.front(), "id-0");
  EXPECT_EQ(kept.back(), "id-new");
}

// Ids that could not be saved are not run and not reported; once a save works they run once.
// Nothing ran, so the heartbeats keep the reply's interval instead of repeating every 2 s.
TEST(Commands, AFailingSaveRunsNothingAndReportsNothing) {
  LinkedRunner l;
  std::filesystem::remove(l.bench.dir / "cloud.json");
  // A directory in the file's place makes the save fail, as the temporary file cannot be renamed
  // over it.
  std::filesystem::create_directory(l.bench.dir / "cloud.json");
  for (int i = 0; i < 3; ++i) l.bench.client->next_heartbeat(reply_with({{"g-1", "go_on_air"}}));
  testkit::LogCapture logs;
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.bench.device->go_on_air_calls(), 0);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "cloud link: commands not executed: their ids could not be saved"));
  // The heartbeat itself succeeded, so the failed save appears in the log and not in the status.
  EXPECT_EQ(RunnerPeer(l.runner).status().last_error, std::nullopt);
  EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat(), l.bench.timer->now() + 60s);
  // 29 steps of 2 s reach 58 s, just short of the interval; the step after the loop completes the
  // 60 s.
  for (int i = 0; i < 29; ++i) {
    l.bench.timer->advance(2s);
    l.bench.tick(*l.runner);
  }
  EXPECT_EQ(l.beats(), 1u) << "no heartbeat before the interval has passed";
  l.bench.timer->advance(2s);
  l.bench.tick(*l.runner);
  ASSERT_EQ(l.beats(), 2u);
  // Shows the rollback: had the id stayed in the list in memory, this body would report a command
  // that did not run.
  EXPECT_TRUE(executed_in(l.last_body()).empty()) << "not run, so not reported as run";
  EXPECT_EQ(l.bench.device->go_on_air_calls(), 0);
  EXPECT_EQ(logs.count("cloud link: commands not executed: their ids could not be saved"), 2u);

  // With the directory gone the next save can create the file, and the third queued reply finally
  // runs the command.
  std::filesystem::remove(l.bench.dir / "cloud.json");
  l.bench.timer->advance(60s);
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.bench.device->go_on_air_calls(), 1);
  EXPECT_EQ(l.bench.stored_file().executed, std::vector<std::string>{"g-1"});
  EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat(), l.bench.timer->now() + 2s) << "this time it ran";
}

// A log line shows the service's ids and types as one short clean line; "cloud.json" and the
// next heartbeat keep them exact.
TEST(Commands, TheLogShowsTheServicesTextsShortAndClean) {
  LinkedRunner l;
  // The line break and the escape sequence test the cleaning, the 5000 letters the shortening.
  const std::string stop_id = "stop-1\n" + std::string(5000, 's');
  const std::string odd_id = "odd-1\x1b[2J" + std::string(5000, 'o');
  const std::string odd_type = "reboot\r\n" + std::string(5000, 't');
  l.bench.client->next_heartbeat(reply_with({{stop_id, "stop"}, {odd_id, odd_type}}));
  testkit::LogCapture logs;
  l.bench.tick(*l.runner);
  ASSERT_EQ(l.bench.device->local_stop_calls(), 1);
  // Both values are 100 characters long: 6 of "stop-1" plus 94, and 8 of "odd-1[2J" plus 92. The
  // control characters are removed, but the printable rest of the escape sequence stays.
  EXPECT_EQ(testkit::field_values(logs, "id"),
            (std::vector<std::string>{"stop-1" + std::string(94, 's'),
                                      "odd-1[2J" + std::string(92, 'o')}));
  // One value, because the log line for a stop has no "kind" field.
  EXPECT_EQ(testkit::field_values(logs, "kind"),
            std::vector<std::string>{"reboot" + std::string(94, 't')});
  EXPECT_EQ(l.bench.stored_file().executed, (std::vector<std::string>{stop_id, odd_id}));
  l.bench.timer->advance(2s);
  l.bench.tick(*l.runner);
  EXPECT_EQ(executed_in(l.last_body()), (std::vector<std::string>{stop_id, odd_id}));
}

TEST(Commands, OutsideStandaloneTheyAreRecordedButNotRun) {
  LinkedRunner l;
  l.bench.client->on_heartbeat(
      [&](const json::Value&) { l.bench.device->set_mode(api::Mode::Korvale); });
  l.bench.client->next_heartbeat(reply_with({{"s-1", "stop"}, {"x-1", "reboot"}}));
  testkit::LogCapture logs;
  l.bench.tick(*l.runner);
  EXPECT_EQ(l.bench.device->local_stop_calls(), 0);
  // The mode is checked before the type, so the unknown "reboot" gets this message too and not the
  // one for unknown commands.
  EXPECT_EQ(logs.count("cloud link: dashboard command ignored: not in standalone mode"), 2u);
  EXPECT_EQ(l.bench.stored_file().executed, (std::vector<std::string>{"s-1", "x-1"}));
}

TEST(Commands, GoOnAirRefusedUnknownAndTimedOut) {
  {
    LinkedRunner l;
    l.bench.device->set_go_on_air(testkit::FakeDevice::GoOnAir::fail,
                                  api::CoreError(api::CoreError::Code::NoProfiles));
    // Types are compared exactly, so "Stop" with a capital letter is unknown and stops nothing.
    l.bench.client->next_heartbeat(reply_with({{"g-1", "go_on_air"}, {"u-1", "Stop"}}));
    testkit::LogCapture logs;
    l.bench.tick(*l.runner);
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        R"(cloud link: go on air from the dashboard refused: {"code":"no_profiles"})"));
    EXPECT_TRUE(logs.contains(log::Level::warn, "cloud link: unknown dashboard command ignored"));
  }
  LinkedRunner l;
  l.bench.device->set_go_on_air(testkit::FakeDevice::GoOnAir::hang);
  l.bench.client->next_heartbeat(reply_with({{"g-2", "go_on_air"}}));
  testkit::LogCapture logs;
  // Runs on the runtime while the test thread moves the clock; a tick awaited here would hang, as
  // nobody would advance the timer.
  auto done = runtime::testkit::spawn_watched(l.bench.rt.handle(), RunnerPeer(l.runner).tick());
  // The clock may move only once the deadline is registered. Advanced earlier, the command would
  // take its 30 s from a later start and the steps below would fall short.
  ASSERT_TRUE(testkit::eventually([&] {
    const auto next = l.bench.timer->next_deadline();
    return next && *next == l.bench.timer->now() + 30s;
  }));
  l.bench.timer->advance(29s);
  // Gives the task 50 ms of real time to finish wrongly at 29 s; the last second then has to end
  // it.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  l.bench.timer->advance(1s);
  runtime::testkit::within_deadline(done);
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "cloud link: go on air from the dashboard timed out"));
  // A command that timed out still counts as run, so the short interval applies, counted from the
  // end of the wait.
  EXPECT_EQ(RunnerPeer(l.runner).next_heartbeat(), l.bench.timer->now() + 2s);
}

}  // namespace
}  // namespace korvale::cloud
