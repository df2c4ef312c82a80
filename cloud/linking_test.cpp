/*
 * Drives the link's whole life against scripted service replies: starting, polling for approval,
 * storing the result, unlinking, cancelling, and waiting for a keychain that stays silent. Each
 * case prepares a bench first (stored link, keyring mode, queued replies), because the runner it
 * then makes starts from that state. `ask` passes a request to the runner and returns its answer.
 * Timed work needs two steps: `advance` moves the clock, and a following `tick` lets the runner do
 * what has become due. `RunnerPeer` reads the runner's inner state, while the client's recorded
 * calls, the files in `bench.dir` and the captured log show its effects outside.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cloud/runner.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "testing/cloud/link_bench.hpp"
#include "testing/cloud/runner_peer.hpp"
#include "testing/files.hpp"
#include "testing/log_capture.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::LinkBench;
using testkit::RunnerPeer;
using testkit::ScriptedLinkClient;
using Code = CloudError::Code;
using Kind = Msg::Kind;

CloudError error_of(const MsgAnswer& answer) {
  EXPECT_FALSE(answer.has_value());
  // The expectation above does not end the function, and reading error() from an answer that holds
  // a value is undefined. A successful answer therefore gives `Stopped`, which also differs from
  // the codes the callers compare with.
  return answer ? CloudError(Code::Stopped) : answer.error();
}

TEST(LinkStart, IsRefusedOutsideStandaloneAndWhileLinked) {
  // An engine with no mode chosen is refused just like one in the other mode; only standalone may
  // link.
  for (const std::optional<api::Mode> mode :
       {std::optional(api::Mode::Korvale), std::optional<api::Mode>()}) {
    LinkBench bench;
    bench.device->set_mode(mode);
    auto runner = bench.make();
    EXPECT_EQ(error_of(bench.ask(*runner, Kind::LinkStart)), CloudError(Code::NotStandalone));
  }
  {
    LinkBench bench;
    bench.store_link();
    auto runner = bench.make();
    EXPECT_EQ(error_of(bench.ask(*runner, Kind::LinkStart)), CloudError(Code::AlreadyLinked));
  }
  {
    // With the keyring failing, the token cannot be read, so the refusal has to rest on the stored
    // link alone. Were it treated as unlinked, a new start could replace a link that still exists.
    LinkBench bench(false);
    bench.store_link();
    bench.keyring->set_mode(testkit::FakeKeyring::Mode::Fail);
    auto runner = bench.make();
    EXPECT_EQ(error_of(bench.ask(*runner, Kind::LinkStart)), CloudError(Code::AlreadyLinked))
        << "a silent keychain still counts as linked";
  }
}

TEST(LinkStart, ARunningFlowAnswersItsStatusWithoutARequest) {
  LinkBench bench;
  auto runner = bench.make();
  const auto first = bench.ask(*runner, Kind::LinkStart);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->state, LinkState::linking);
  // The clock has not moved, so the second answer must equal the first in full, with the same code
  // and expiry. A second request would have fetched a new code and made the one already shown
  // useless.
  EXPECT_EQ(bench.ask(*runner, Kind::LinkStart), first);
  EXPECT_EQ(bench.client->calls("link/start/").size(), 1u);
}

// Lifetimes of zero or less become 900 s and 5000 is cut to 3600 s. Intervals of zero or less
// become 60 s, 1 is raised to 2 s and 1000 is lowered to 300 s. For 120.5 the flow keeps the half
// second, while the text drops it: 07:08:09 plus 120.5 s shows as 07:10:09.
TEST(LinkStart, LifetimeAndPollIntervalFromTheReply) {
  struct Case {
    double expires_in, interval;
    std::chrono::nanoseconds lifetime, poll;
    std::string_view expires_at;
  };
  // The bench's wall clock starts at 2024-03-05T07:08:09Z.
  const Case cases[] = {
      {0, 5, 900s, 5s, "2024-03-05T07:23:09Z"},
      {-1, 0, 900s, 60s, "2024-03-05T07:23:09Z"},
      {5000, -2, 3600s, 60s, "2024-03-05T08:08:09Z"},
      {120.5, 1, 120500ms, 2s, "2024-03-05T07:10:09Z"},
      {600, 1000, 600s, 300s, "2024-03-05T07:18:09Z"},
  };
  for (const auto& c : cases) {
    LinkBench bench;
    bench.client->next_start(ScriptedLinkClient::code(c.expires_in, c.interval));
    auto runner = bench.make();
    const auto answer = bench.ask(*runner, Kind::LinkStart);
    ASSERT_TRUE(answer.has_value()) << c.expires_in;
    // Reading the deadline from the flow itself checks the fraction that `expires_at` cannot show.
    const auto& flow = *RunnerPeer(runner).linking();
    const auto now = bench.timer->now();
    EXPECT_EQ(flow.expires - now, c.lifetime) << c.expires_in;
    EXPECT_EQ(flow.interval, c.poll) << c.interval;
    EXPECT_EQ(flow.next_poll - now, c.poll);
    EXPECT_EQ(answer->expires_at, c.expires_at);
    // A successful start already counts as contact with the service, so `last_ok` is the moment of
    // the start.
    EXPECT_EQ(answer->last_ok, "2024-03-05T07:08:09Z");
  }
}

TEST(LinkStart, TheCompleteVerificationAddressNeedsAWebScheme) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://dashboard.example/link"},
      {"ftp://dashboard.example/x", "https://dashboard.example/link"},
      {"HTTPS://dashboard.example/x", "https://dashboard.example/link"},
      {"javascript:alert(1)", "https://dashboard.example/link"},
      {"https://dashboard.example/x?c=1", "https://dashboard.example/x?c=1"},
      // Shown and copied, never opened by the program.
      {"http://dashboard.example/x", "http://dashboard.example/x"},
  };
  for (const auto& [complete, shown] : cases) {
    LinkBench bench;
    auto code = ScriptedLinkClient::code();
    code.verification_url_complete = complete;
    bench.client->next_start(code);
    auto runner = bench.make();
    const auto answer = bench.ask(*runner, Kind::LinkStart);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->verification_url_complete, shown) << complete.value_or("(none)");
    EXPECT_EQ(answer->verification_url, "https://dashboard.example/link");
    EXPECT_EQ(answer->user_code, "WXYZ-1234");
  }
}

// Blankness decides only which name is used. A name with some text in it is sent as it stands,
// outer spaces included, and the ideographic space U+3000 counts as blank like a tab does.
TEST(LinkStart, TheDeviceNameIsTheEnginesUnlessItIsBlank) {
  const std::pair<std::string, std::string> cases[] = {
      {" studio ", " studio "},
      {" \t\u3000", "configured-name"},
      {"", "configured-name"},
  };
  for (const auto& [name, sent] : cases) {
    LinkBench bench;
    bench.device->set_device_name(name);
    auto runner = bench.make();
    ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
    EXPECT_EQ(bench.client->calls("link/start/").at(0).argument, sent);
  }
}

TEST(LinkStart, AFailureChangesNothingButTheMode) {
  LinkBench bench;
  auto runner = bench.make();
  bench.client->next_start(std::unexpected(ScriptedLinkClient::http(429)));
  testkit::LogCapture logs;
  // The asker gets the error directly, and the status keeps no copy: `last_error` stays empty
  // because no flow ever began.
  EXPECT_EQ(error_of(bench.ask(*runner, Kind::LinkStart)), CloudError(Code::RateLimited));
  EXPECT_TRUE(logs.contains(log::Level::warn, "cloud link: link/start failed: HTTP 429"));
  EXPECT_FALSE(RunnerPeer(runner).linking());
  EXPECT_EQ(RunnerPeer(runner).status().last_error, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(bench.dir / "cloud.json"));
}

TEST(LinkStart, FromRevokedResetsTheFile) {
  LinkBench bench;
  bench.store_link();
  auto file = bench.stored_file();
  file.state = Persisted::revoked;
  // The revoked state has to be on disk before `make`, since the runner takes its first status
  // from the file.
  ASSERT_TRUE(StateFile(bench.dir.path()).save(file));
  auto runner = bench.make();
  EXPECT_EQ(RunnerPeer(runner).status().state, LinkState::revoked);
  EXPECT_EQ(RunnerPeer(runner).status().email, "dj@example.com");
  const auto answer = bench.ask(*runner, Kind::LinkStart);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->state, LinkState::linking);
  EXPECT_EQ(answer->email, std::nullopt);
  // The file is back to its defaults as soon as the flow starts, not when it is approved. A
  // restart in the middle of linking therefore finds an unlinked device and not the old revoked
  // one.
  EXPECT_EQ(bench.stored_file(), LinkFile{});
}

// The user code and the device code stay out of every log line; the code shows masked.
TEST(LinkStart, LogsTheUserCodeMaskedAndNeverTheDeviceCode) {
  LinkBench bench;
  auto runner = bench.make();
  testkit::LogCapture logs;
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  // Polling is the step that sends the device code, so the capture has to span one poll as well as
  // the start. The last check proves that the code really was in use while the log stayed silent
  // about it.
  bench.timer->advance(5s);
  bench.tick(*runner);
  const auto all = logs.all_text();
  EXPECT_EQ(all.find("WXYZ-1234"), std::string::npos) << all;
  EXPECT_EQ(all.find("device-code-secret-1"), std::string::npos) << all;
  ASSERT_TRUE(logs.contains(log::Level::info, "cloud link: waiting for approval"));
  // The mask keeps the length and the last two characters: the nine of "WXYZ-1234" become seven
  // asterisks and "34".
  bool masked = false;
  for (const auto& e : logs.entries()) {
    for (const auto& f : e.fields) masked |= f.name == "user_code" && f.value == "*******34";
  }
  EXPECT_TRUE(masked);
  EXPECT_EQ(bench.client->calls("link/poll/").at(0).argument, "device-code-secret-1");
}

// 202, 202, 200: linked, the file and the token stored, the first heartbeat at the next tick.
TEST(Linking, PendingPendingApprovedLinksAndBeatsAtOnce) {
  LinkBench bench(false);
  bench.client->next_poll(PollPending{});
  bench.client->next_poll(PollPending{});
  bench.client->next_poll(Linked{"dev-42", "tok-approved-secret", Account{"dj@example.com"}});
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());

  // At 4 s the poll is not yet due. The first round of the loop adds the missing second, and later
  // rounds add 1 s to the 4 s at the end of the round before, so polls fall at 5, 10 and 15 s.
  bench.timer->advance(4s);
  bench.tick(*runner);
  EXPECT_TRUE(bench.client->calls("link/poll/").empty()) << "the first poll comes one interval on";
  for (int poll = 1; poll <= 3; ++poll) {
    bench.timer->advance(1s);
    bench.tick(*runner);
    EXPECT_EQ(bench.client->calls("link/poll/").size(), static_cast<std::size_t>(poll));
    // The third poll is the approval and ends the flow, so only the first two rounds have a next
    // poll to read.
    if (poll < 3) {
      EXPECT_EQ(RunnerPeer(runner).linking()->next_poll, bench.timer->now() + 5s);
      bench.timer->advance(4s);
    }
  }
  const auto status = RunnerPeer(runner).status();
  EXPECT_EQ(status.state, LinkState::linked);
  EXPECT_EQ(status.email, "dj@example.com");
  EXPECT_EQ(status.user_code, std::nullopt);

  const auto path = bench.dir / "cloud.json";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask strips the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const auto doc = json::parse(testkit::read_file(path));
  ASSERT_TRUE(doc && doc->is_object());
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->object) keys.push_back(k);
  // Comparing the whole list fixes the order of the keys and also shows that no further key, such
  // as one for the token, is written.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"state", "device_id", "email", "linked_at", "executed"}));
  EXPECT_EQ(bench.stored_file().device_id, "dev-42");
  // A store opened on the same directory supplies the account name, so the test looks up the entry
  // the runner wrote without repeating how the name is formed.
  EXPECT_EQ(bench.keyring->stored(TokenStore::open(bench.dir.path(), false, nullptr).account()),
            "tok-approved-secret");
  EXPECT_EQ(testkit::read_file(path).find("tok-approved"), std::string::npos);

  // The wake time equals the present, so the heartbeat needs a tick but no advance of the clock.
  EXPECT_EQ(RunnerPeer(runner).next_wake(), bench.timer->now());
  bench.tick(*runner);
  const auto beats = bench.client->calls("heartbeat/");
  ASSERT_EQ(beats.size(), 1u) << "the first heartbeat at the next tick";
  EXPECT_EQ(beats[0].argument, "tok-approved-secret");
}

// The device id the service chose reaches the log as one short clean line, when the link is
// made and when a later start finds it; "cloud.json" keeps it exact.
TEST(Linking, TheLogShowsTheDeviceIdShortAndClean) {
  const std::string device_id = "dev-9\r\n" + std::string(5000, 'd');
  // The carriage return and line feed are dropped and the rest is cut to 100 characters: five of
  // "dev-9" and 95 of the 5000 that follow. Comparing the whole list also shows that a single log
  // field carries the id.
  const std::vector<std::string> logged_id{"dev-9" + std::string(95, 'd')};
  LinkBench bench;
  bench.client->next_poll(Linked{device_id, "tok-long-id", Account{}});
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  testkit::LogCapture logs;
  bench.timer->advance(5s);
  bench.tick(*runner);
  ASSERT_EQ(RunnerPeer(runner).status().state, LinkState::linked);
  EXPECT_EQ(testkit::field_values(logs, "device_id"), logged_id);
  EXPECT_EQ(bench.stored_file().device_id, device_id);

  logs.clear();
  // A second runner on the same directory takes the id from the file, where it is still 5007
  // characters long, so the shortening has to happen again on this path.
  auto again = bench.make();
  EXPECT_EQ(testkit::field_values(logs, "device_id"), logged_id);
}

TEST(Linking, ARateLimitGrowsTheIntervalAndKeepsTheRetryAfter) {
  LinkBench bench;
  bench.client->next_poll(std::unexpected(ScriptedLinkClient::http(429, 120)));
  bench.client->next_poll(PollPending{});
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  bench.timer->advance(5s);
  bench.tick(*runner);
  // The refusal raises the interval from 5 s to 10 s, but the service asked for 120 s and the
  // longer wait wins. The error shows in the status while the flow goes on.
  EXPECT_EQ(RunnerPeer(runner).linking()->interval, 10s);
  EXPECT_EQ(RunnerPeer(runner).linking()->next_poll, bench.timer->now() + 120s);
  EXPECT_EQ(RunnerPeer(runner).status().last_error, CloudError(Code::RateLimited));
  EXPECT_EQ(RunnerPeer(runner).status().state, LinkState::linking);

  // One second short of the requested wait nothing may be sent; the poll comes at exactly 120 s.
  bench.timer->advance(119s);
  bench.tick(*runner);
  EXPECT_EQ(bench.client->calls("link/poll/").size(), 1u);
  bench.timer->advance(1s);
  bench.tick(*runner);
  EXPECT_EQ(bench.client->calls("link/poll/").size(), 2u);
  EXPECT_EQ(RunnerPeer(runner).linking()->next_poll, bench.timer->now() + 10s)
      << "a pending answer resets the attempts; the grown interval stays";
  EXPECT_EQ(RunnerPeer(runner).status().last_error, std::nullopt);
}

TEST(Linking, AFailedPollBacksOffNeverBelowTheInterval) {
  LinkBench bench;
  for (int i = 0; i < 3; ++i) bench.client->next_poll(std::unexpected(ApiError::transport("down")));
  // An interval of 30 s is longer than each of the first three backoff steps, so the interval
  // decides every wait here.
  bench.client->next_start(ScriptedLinkClient::code(3600, 30));
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  const std::chrono::nanoseconds waits[] = {30s, 30s, 30s};  // 5, 10, 20 s are under 30 s
  bench.timer->advance(30s);
  for (const auto wait : waits) {
    bench.tick(*runner);
    EXPECT_EQ(RunnerPeer(runner).linking()->next_poll, bench.timer->now() + wait);
    // The transport's own text travels with the error, so the status can tell why the service was
    // not reached.
    EXPECT_EQ(RunnerPeer(runner).status().last_error, CloudError(Code::BackendUnreachable, "down"));
    bench.timer->advance(wait);
  }
}

// Each of these answers is final: the flow is dropped and the device is unlinked again, with the
// reason left in `last_error`. A 404 belongs here and not with the failures that are retried, as
// it means the service is switched off.
TEST(Linking, OutcomesThatEndTheFlow) {
  struct Case {
    ScriptedLinkClient::Poll outcome;
    CloudError error;
    std::string_view line;
  };
  const Case cases[] = {
      {PollDenied{}, CloudError(Code::LinkDenied), "cloud link: the link was refused"},
      {PollExpired{}, CloudError(Code::LinkExpired), "cloud link: the code expired"},
      {std::unexpected(ScriptedLinkClient::http(404)), CloudError(Code::CloudUnavailable),
       "cloud link: link/poll answered 404: the service is off"},
  };
  for (const auto& c : cases) {
    LinkBench bench;
    bench.client->next_poll(c.outcome);
    auto runner = bench.make();
    ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
    testkit::LogCapture logs;
    bench.timer->advance(5s);
    bench.tick(*runner);
    EXPECT_FALSE(RunnerPeer(runner).linking()) << c.line;
    EXPECT_EQ(RunnerPeer(runner).status().state, LinkState::unlinked);
    EXPECT_EQ(RunnerPeer(runner).status().last_error, c.error);
    EXPECT_TRUE(logs.contains(c.line));
  }
}

TEST(Linking, TheCodeExpiresBetweenPolls) {
  LinkBench bench;
  // The code lives 12 s and is polled every 10 s, so it runs out between the first poll and the
  // one due at 20 s.
  bench.client->next_start(ScriptedLinkClient::code(12, 10));
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  bench.timer->advance(10s);
  bench.tick(*runner);
  // Nothing is due before 12 s, yet the runner wants to wake at 11 s: a running flow sleeps for at
  // most one second at a time.
  EXPECT_EQ(RunnerPeer(runner).next_wake(), bench.timer->now() + 1s);
  bench.timer->advance(1s);
  bench.tick(*runner);
  EXPECT_EQ(RunnerPeer(runner).next_wake(), bench.timer->now() + 1s)
      << "expiry at 12 s, the next poll at 20 s";
  bench.timer->advance(1s);
  bench.tick(*runner);
  // Expiry takes effect at 12 s exactly and is decided by the runner's own clock; the count below
  // shows that no further poll was needed to learn of it.
  EXPECT_EQ(RunnerPeer(runner).status().last_error, CloudError(Code::LinkExpired));
  EXPECT_EQ(bench.client->calls("link/poll/").size(), 1u);
}

TEST(Linking, ATokenTheStoreRefusesIsReleasedOnce) {
  LinkBench bench;
  // A broken token file that cannot be moved aside is never replaced.
  std::filesystem::create_directory(bench.dir / "cloud-secrets.json");
  // The entry inside makes the target directory non-empty, and a rename cannot replace a non-empty
  // directory. This is what blocks moving the broken file aside.
  std::filesystem::create_directories(bench.dir / "cloud-secrets.json.corrupt" / "kept");
  bench.client->next_poll(Linked{"dev-1", "tok-unstorable", Account{}});
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  testkit::LogCapture logs;
  bench.timer->advance(5s);
  bench.tick(*runner);
  const auto status = RunnerPeer(runner).status();
  EXPECT_EQ(status.state, LinkState::unlinked);
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(status.last_error->code(), Code::Storage);
  EXPECT_TRUE(logs.contains(log::Level::error, "cloud link: storing the token failed: "));
  // The service has already approved the device, so a token that cannot be kept must be given
  // back, or the link would live on there with nobody holding its token. Exactly one request
  // carries it.
  const auto unlinks = bench.client->calls("unlink/");
  ASSERT_EQ(unlinks.size(), 1u);
  EXPECT_EQ(unlinks[0].argument, "tok-unstorable");
  EXPECT_FALSE(std::filesystem::exists(bench.dir / "cloud.json"));
  EXPECT_EQ(logs.all_text().find("tok-unstorable"), std::string::npos);
}

TEST(Linking, AStateFileThatCannotBeWrittenDeletesTheToken) {
  LinkBench bench(false);
  // A directory under the file's name makes the save fail while the token can still be stored,
  // which isolates the second of the two writes.
  std::filesystem::create_directory(bench.dir / "cloud.json");
  bench.client->next_poll(Linked{"dev-1", "tok-unsaved", Account{"a@b.c"}});
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  bench.timer->advance(5s);
  bench.tick(*runner);
  EXPECT_EQ(RunnerPeer(runner).status().state, LinkState::unlinked);
  EXPECT_EQ(RunnerPeer(runner).status().last_error->code(), Code::Storage);
  // Nothing of the half-made link may remain: the token is deleted here, released at the service,
  // and the runner's own copy of the link file is back to defaults.
  EXPECT_EQ(bench.stored_token().kind, Kr::Kind::Missing);
  EXPECT_EQ(bench.client->calls("unlink/").size(), 1u);
  EXPECT_EQ(RunnerPeer(runner).link_file(), LinkFile{});
}

TEST(Unlink, OfflineStillForgetsTheDeviceHere) {
  LinkBench bench;
  bench.store_link();
  auto runner = bench.make();
  bench.client->next_unlink(std::unexpected(ApiError::transport("the service is unreachable")));
  testkit::LogCapture logs;
  const auto answer = bench.ask(*runner, Kind::Unlink);
  ASSERT_TRUE(answer.has_value()) << "never an error";
  EXPECT_EQ(answer->state, LinkState::unlinked);
  // The failed request is reported inside a successful answer: the device is unlinked here
  // whatever the service says, and `last_error` tells that the service may not know it yet.
  EXPECT_EQ(answer->last_error, CloudError(Code::UnlinkOffline));
  EXPECT_EQ(bench.client->calls("unlink/").at(0).argument, "tok-known-1");
  EXPECT_EQ(bench.stored_token().kind, Kr::Kind::Missing);
  EXPECT_EQ(bench.stored_file(), LinkFile{});
  EXPECT_TRUE(logs.contains(log::Level::warn, "forgetting the token here anyway"));
  EXPECT_TRUE(logs.contains(log::Level::info, "cloud link: unlinked"));
}

TEST(Unlink, RevokedMakesNoRequest) {
  LinkBench bench;
  bench.store_link();
  auto file = bench.stored_file();
  file.state = Persisted::revoked;
  ASSERT_TRUE(StateFile(bench.dir.path()).save(file));
  auto runner = bench.make();
  // A revoked link needs only local clearing, so the answer is an ordinary unlinked status and
  // nothing is sent.
  const auto answer = bench.ask(*runner, Kind::Unlink);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->state, LinkState::unlinked);
  EXPECT_TRUE(bench.client->calls("unlink/").empty());
}

TEST(Cancel, EndsTheFlowWithoutTellingTheService) {
  LinkBench bench;
  auto runner = bench.make();
  ASSERT_TRUE(bench.ask(*runner, Kind::LinkStart).has_value());
  testkit::LogCapture logs;
  const auto answer = bench.ask(*runner, Kind::LinkCancel);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->state, LinkState::unlinked);
  EXPECT_TRUE(logs.contains(log::Level::info, "cloud link: linking cancelled"));
  // Without a prefix `calls` returns requests of every kind, so a count of one rules out both a
  // poll and an unlink.
  EXPECT_EQ(bench.client->calls().size(), 1u) << "only the start";
}

// A silent keychain at start: the lookup is repeated no sooner than every 60 s; once it finds
// the token a heartbeat follows in the same tick.
TEST(KeychainRetry, LooksAgainEveryMinuteAndBeatsOnceFound) {
  LinkBench bench(false);
  bench.store_link();
  bench.keyring->set_mode(testkit::FakeKeyring::Mode::Fail);
  auto runner = bench.make();
  const auto gets = [&] { return bench.keyring->calls(testkit::FakeKeyring::Op::Get); };
  // Making the runner may query the keyring itself, so the later counts are taken relative to this
  // one.
  const auto at_start = gets();
  testkit::LogCapture logs;
  // Ticking every second shows that the wait depends on elapsed time and not on the number of
  // ticks. The lookup comes with the sixtieth second.
  for (int s = 0; s < 59; ++s) {
    bench.timer->advance(1s);
    bench.tick(*runner);
  }
  EXPECT_EQ(gets(), at_start);
  bench.timer->advance(1s);
  bench.tick(*runner);
  EXPECT_EQ(gets(), at_start + 1);
  EXPECT_TRUE(logs.entries().empty()) << "a lookup that does not answer logs nothing";
  EXPECT_TRUE(bench.client->calls("heartbeat/").empty());
  // A keychain that does not answer is not a lost token: the device stays linked and merely sends
  // no heartbeat.
  EXPECT_EQ(RunnerPeer(runner).status().state, LinkState::linked);

  bench.keyring->set_mode(testkit::FakeKeyring::Mode::Answer);
  // The keychain answers again from here on, but the runner learns of it only at its next
  // scheduled lookup, 60 s after the last one.
  bench.timer->advance(59s);
  bench.tick(*runner);
  EXPECT_EQ(gets(), at_start + 1);
  bench.timer->advance(1s);
  bench.tick(*runner);
  EXPECT_TRUE(logs.contains("cloud link: the keychain answered; link active again"));
  EXPECT_EQ(bench.client->calls("heartbeat/").size(), 1u);
  EXPECT_EQ(RunnerPeer(runner).status().last_error, std::nullopt);
}

}  // namespace
}  // namespace korvale::cloud
