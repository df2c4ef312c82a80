/*
 * Feeds backend failures and good replies into a test core through on_api_error_in, on_api_error
 * and mark_reachable, and checks the backend status, the engine's last error, the log lines and
 * the retry delay. Most tests start from the same reached state and apply failures in sequence,
 * because whether a line is logged depends on the status the previous reply left. No request is
 * sent; the errors are built by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "core/backend/error_conversion.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "testing/engine/test_core.hpp"
#include "testing/log_capture.hpp"

namespace korvale::engine {
namespace {

using api::CoreError;
using backend::ApiError;
using Code = CoreError::Code;
using namespace std::chrono_literals;

// A device that reached the service once: reachable, no error yet.
State reached_state() {
  State s;
  s.backend.reachable = true;
  s.backend.last_ok = "2026-01-01T00:00:00Z";
  // The tests pass 4 for a reply of the current login and 3 for one of an older login.
  s.login_generation = 4;
  return s;
}

TEST(Reachability, EachFailureIsRecordedLoggedAndDelayedByItsKind) {
  struct Case {
    std::string name;
    ApiError error;
    std::string line;  // logged once for two failures in a row; empty: none
    std::size_t lines_for_two;
    std::chrono::milliseconds retry;
    Code code;
    bool reachable;
    bool revoked;
    bool state_error;  // the state's last_error takes the error too
  };
  // The 401 rows show where a revocation begins: with no code or invalid_token it is one, giving
  // 60 s and a single line; with another code it is an ordinary error, giving 10 s and a line each
  // time. An unknown code still converts to DeviceRevoked, so the last error is set while
  // `revoked` stays false.
  const Case cases[] = {
      {"revoked without code", ApiError::http(401), "this device was revoked", 1, 60s,
       Code::DeviceRevoked, true, true, true},
      {"revoked by invalid_token", ApiError::http(401, "invalid_token"), "this device was revoked",
       1, 60s, Code::DeviceRevoked, true, true, true},
      {"401 of bad credentials is other", ApiError::http(401, "invalid_credentials"),
       "backend error: HTTP 401", 2, 10s, Code::InvalidCredentials, true, false, false},
      {"401 of an unknown code is other", ApiError::http(401, "whatever"),
       "backend error: HTTP 401", 2, 10s, Code::DeviceRevoked, true, false, true},
      {"transport", ApiError::transport("connection refused"),
       "backend unreachable: connection refused (broadcast unaffected)", 1, 5s,
       Code::BackendUnreachable, false, false, false},
      {"not enabled", ApiError::http(403, "broadcaster_not_enabled"), "backend error: HTTP 403", 2,
       10s, Code::BroadcasterNotEnabled, true, false, true},
      {"password missing", ApiError::http(409, "source_password_missing"),
       "backend error: HTTP 409", 2, 10s, Code::SourcePasswordUnavailable, true, false, true},
      {"server error", ApiError::http(500), "backend error: HTTP 500", 2, 10s, Code::Backend, true,
       false, false},
      {"unexpected reply", ApiError::unexpected_reply("no body"),
       "backend error: unexpected reply: no body", 2, 10s, Code::Backend, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a new core, since a revocation or outage left by the row before would silence
    // the line.
    auto t = testkit::make_test_core(reached_state());
    testkit::LogCapture logs;
    const auto first = on_api_error_in(*t.core, 4, c.error);
    // The first call names the current login and the second names none; both must record and delay
    // alike.
    const auto second = on_api_error(*t.core, c.error);
    EXPECT_EQ(first.retry, c.retry);
    EXPECT_EQ(second.retry, c.retry);
    EXPECT_EQ(first.error.code(), c.code);
    EXPECT_EQ(logs.count(c.line), c.lines_for_two);
    t.core->with_state([&](const State& s) {
      EXPECT_EQ(s.backend.reachable, c.reachable);
      EXPECT_EQ(s.backend.revoked, c.revoked);
      EXPECT_EQ(s.backend.last_error, first.error);
      EXPECT_EQ(s.last_error.has_value(), c.state_error);
      if (c.state_error) {
        EXPECT_EQ(s.last_error, first.error);
      }
    });
    EXPECT_TRUE(t.signals->take_dirty());
  }
}

TEST(Reachability, AFailureOfAnOlderLoginChangesNothing) {
  const State before = reached_state();
  auto t = testkit::make_test_core(reached_state());
  (void)t.signals->take_dirty();
  testkit::LogCapture logs;
  // One failure of each kind, all from generation 3 while the state is at 4.
  for (auto error : {ApiError::http(401), ApiError::transport("refused"), ApiError::http(500)}) {
    const auto failure = on_api_error_in(*t.core, 3, error);
    EXPECT_EQ(failure.retry, 300ms);
    // The caller still gets the converted error, although the state did not take it.
    EXPECT_EQ(failure.error, backend::to_core_error(error));
  }
  // on_api_error_in returns before report for an old login, so not even the line about a dropped
  // reply appears.
  EXPECT_TRUE(logs.entries().empty());
  EXPECT_FALSE(t.signals->take_dirty());
  t.core->with_state([&](const State& s) {
    EXPECT_EQ(s.backend, before.backend);
    EXPECT_FALSE(s.last_error);
  });
}

TEST(Reachability, AnOutageKeepsItsFirstTimeAndEndsAtTheNextGoodReply) {
  auto t = testkit::make_test_core(reached_state());
  testkit::LogCapture logs;
  on_api_error(*t.core, ApiError::transport("refused"));
  // Copied out, to be compared with the status after later failures.
  const auto since = t.core->with_state([](const State& s) { return s.backend.unreachable_since; });
  ASSERT_TRUE(since);
  // The time texts have whole seconds: a later failure would show a later one.
  std::this_thread::sleep_for(1100ms);
  on_api_error(*t.core, ApiError::transport("refused"));
  on_api_error(*t.core, ApiError::transport("timed out"));
  // The later failures find reachable false and a start time already set, so neither logs,
  // although the last one has another cause.
  EXPECT_EQ(logs.count("backend unreachable:"), 1u);
  t.core->with_state([&](const State& s) {
    EXPECT_EQ(s.backend.unreachable_since, since);
    EXPECT_FALSE(s.backend.reachable);
  });

  mark_reachable(*t.core);
  // The second good reply finds the service reachable and logs nothing.
  mark_reachable(*t.core);
  EXPECT_EQ(logs.count("backend reachable"), 1u);
  t.core->with_state([&](const State& s) {
    EXPECT_TRUE(s.backend.reachable);
    EXPECT_FALSE(s.backend.unreachable_since);
    EXPECT_FALSE(s.backend.last_error);
    EXPECT_TRUE(s.backend.last_ok);
    // The fixed time from reached_state has been replaced by the time of the good reply.
    EXPECT_NE(s.backend.last_ok, std::optional<std::string>("2026-01-01T00:00:00Z"));
  });
}

TEST(Reachability, ARefusalEndsAnOutageToo) {
  // One failure of kind Other and one revocation: both are answers from the service, so both end
  // the outage.
  for (auto refusal : {ApiError::http(500), ApiError::http(401)}) {
    auto t = testkit::make_test_core(reached_state());
    on_api_error(*t.core, ApiError::transport("refused"));
    // Starts after the outage was reported, so only the lines of the refusal are captured.
    testkit::LogCapture logs;
    on_api_error(*t.core, refusal);
    EXPECT_EQ(logs.count("backend reachable"), 1u);
    t.core->with_state([](const State& s) {
      EXPECT_TRUE(s.backend.reachable);
      EXPECT_FALSE(s.backend.unreachable_since);
      EXPECT_NE(s.backend.last_ok, std::optional<std::string>("2026-01-01T00:00:00Z"));
    });
  }
}

TEST(Reachability, AGoodReplyLeavesTheRevocationAndTheShownError) {
  auto t = testkit::make_test_core(reached_state());
  on_api_error(*t.core, ApiError::http(401));
  mark_reachable(*t.core);
  t.core->with_state([](const State& s) {
    EXPECT_TRUE(s.backend.revoked);
    EXPECT_EQ(s.last_error, CoreError(Code::DeviceRevoked));
    // A good reply clears the error in the backend status only; record does not touch the engine's
    // last error on success.
    EXPECT_FALSE(s.backend.last_error);
  });
}

}  // namespace
}  // namespace korvale::engine
