/*
 * Follows a service failure along its path: to_string turns an ApiError into display text,
 * to_core_error into the engine's CoreError, and record_failure also writes the result into a
 * BackendStatus. The first two tests run tables of an input beside its expected value. The others
 * take a status from at_start, feed it failures and successes in time order and check which fields
 * move. Order matters in those, because the outage start, the last success and the revoked flag
 * carry over from one call to the next.
 */
#include "core/backend/error_conversion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::backend {
namespace {

using api::BackendStatus;
using api::CoreError;
using Code = CoreError::Code;

TEST(ApiErrorTest, DisplayTexts) {
  struct Case {
    ApiError error;
    std::string text;
  };
  // A missing message and an empty one differ: std::nullopt gives no colon, while "" still gives
  // "HTTP 400 bad: ". Cleaning the code drops the outer blanks and the line break but keeps the
  // inner blank. A code of one blank therefore cleans to nothing and leaves "HTTP 409 " with its
  // separator.
  const std::vector<Case> cases = {
      {ApiError::transport("connection refused"), "connection refused"},
      {ApiError::http(502), "HTTP 502"},
      {ApiError::http(500, "boom"), "HTTP 500 boom"},
      {ApiError::http(500, std::nullopt, "went wrong"), "HTTP 500: went wrong"},
      {ApiError::http(400, "bad", "no radio"), "HTTP 400 bad: no radio"},
      {ApiError::http(400, "bad", ""), "HTTP 400 bad: "},
      // The service's code is kept as sent and cleaned only for the display.
      {ApiError::http(401, " invalid_token\r\nX: 1"), "HTTP 401 invalid_tokenX: 1"},
      {ApiError::http(409, " "), "HTTP 409 "},
      {ApiError::unexpected_reply("login reply without token"),
       "unexpected reply: login reply without token"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

TEST(ErrorConversionTest, EveryRowOfTheTable) {
  struct Case {
    ApiError from;
    CoreError to;
  };
  // Where a row expects a bare code, the service's message is dropped: 401 "invalid_credentials"
  // with "nope" equals InvalidCredentials built without a text. Failures without a row of their
  // own become Backend and carry the message if there is one, even an empty one, otherwise the
  // display text: 500 "oops" without a message gives "HTTP 500 oops". A 429 ignores both code and
  // message and has a fixed text.
  const std::vector<Case> cases = {
      {ApiError::transport("timed out"), CoreError(Code::BackendUnreachable, "timed out")},
      {ApiError::unexpected_reply("no device id"),
       CoreError(Code::Backend, "unexpected reply: no device id")},
      {ApiError::http(400, "radio_required"), CoreError(Code::RadioRequired)},
      {ApiError::http(401, "invalid_credentials", "nope"), CoreError(Code::InvalidCredentials)},
      {ApiError::http(401, "invalid_token"), CoreError(Code::DeviceRevoked)},
      {ApiError::http(401, "something_else", "x"), CoreError(Code::DeviceRevoked)},
      {ApiError::http(401), CoreError(Code::DeviceRevoked)},
      {ApiError::http(403, "not_radio_admin"), CoreError(Code::NotRadioAdmin)},
      {ApiError::http(403, "broadcaster_not_enabled"), CoreError(Code::BroadcasterNotEnabled)},
      {ApiError::http(404, "channel_not_found"), CoreError(Code::ChannelNotFound)},
      {ApiError::http(409, "channel_not_found"), CoreError(Code::ChannelNotFound)},
      {ApiError::http(409, "channel_change_on_air"), CoreError(Code::ChannelChangeOnAir)},
      {ApiError::http(409, "transition_in_progress"), CoreError(Code::TransitionInProgress)},
      {ApiError::http(409, "source_password_shared"), CoreError(Code::SourcePasswordUnavailable)},
      {ApiError::http(409, "source_password_missing"), CoreError(Code::SourcePasswordUnavailable)},
      {ApiError::http(429, "slow_down", "wait 30 s"),
       CoreError(Code::Backend, "too many attempts, try again in a minute")},
      {ApiError::http(429), CoreError(Code::Backend, "too many attempts, try again in a minute")},
      {ApiError::http(500, "oops", "the database is down"),
       CoreError(Code::Backend, "the database is down")},
      {ApiError::http(500, std::nullopt, ""), CoreError(Code::Backend, "")},
      {ApiError::http(500, "oops"), CoreError(Code::Backend, "HTTP 500 oops")},
      {ApiError::http(502), CoreError(Code::Backend, "HTTP 502")},
      // A service code counts only under the status of its row, and only as a whole.
      {ApiError::http(403, "radio_required"), CoreError(Code::Backend, "HTTP 403 radio_required")},
      {ApiError::http(400, "channel_not_found"),
       CoreError(Code::Backend, "HTTP 400 channel_not_found")},
      {ApiError::http(409, "Transition_In_Progress"),
       CoreError(Code::Backend, "HTTP 409 Transition_In_Progress")},
      {ApiError::http(401, "invalid_credentials "), CoreError(Code::DeviceRevoked)},
      {ApiError::http(403), CoreError(Code::Backend, "HTTP 403")},
  };
  // A mismatch does not stop the loop, so the display text of the input is printed to tell which
  // row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(to_core_error(c.from), c.to) << to_string(c.from);
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts from an untouched
// status.
class BackendStatusUpdateTest : public ::testing::Test {
 protected:
  BackendStatus status = BackendStatus::at_start("https://radio.example");
};

TEST_F(BackendStatusUpdateTest, OutageStartsAtTheFirstTransportFailure) {
  // Right after start "reachable" is already false; the outage still gets its start time.
  record_failure(status, ApiError::transport("refused"), "2024-05-01T10:00:00Z");
  EXPECT_FALSE(status.reachable);
  EXPECT_EQ(status.unreachable_since, "2024-05-01T10:00:00Z");

  // The second failure, five seconds later, replaces last_error but leaves the start at 10:00:00,
  // so the field dates the whole outage and not its latest failure.
  record_failure(status, ApiError::transport("timed out"), "2024-05-01T10:00:05Z");
  EXPECT_EQ(status.unreachable_since, "2024-05-01T10:00:00Z");
  EXPECT_EQ(status.last_error, CoreError(Code::BackendUnreachable, "timed out"));

  // A success ends the outage: it stamps last_ok and clears both the start time and the error.
  status.record_success("2024-05-01T10:01:00Z");
  EXPECT_TRUE(status.reachable);
  EXPECT_EQ(status.last_ok, "2024-05-01T10:01:00Z");
  EXPECT_EQ(status.unreachable_since, std::nullopt);
  EXPECT_EQ(status.last_error, std::nullopt);

  // With the start cleared, the next transport failure opens a new outage with its own time,
  // 10:02:00, while last_ok still tells when the service last answered well.
  record_failure(status, ApiError::transport("refused"), "2024-05-01T10:02:00Z");
  EXPECT_EQ(status.unreachable_since, "2024-05-01T10:02:00Z");
  EXPECT_EQ(status.last_ok, "2024-05-01T10:01:00Z");
}

TEST_F(BackendStatusUpdateTest, RevocationWhileUnreachable) {
  record_failure(status, ApiError::transport("refused"), "2024-05-01T10:00:00Z");
  // A 401 is an answer from the service, so reachable turns true. It is still not a success: the
  // outage start stays and last_ok remains empty until record_success is called.
  const auto returned =
      record_failure(status, ApiError::http(401, "device_revoked"), "2024-05-01T10:00:30Z");
  EXPECT_EQ(returned, CoreError(Code::DeviceRevoked));
  EXPECT_TRUE(status.reachable);
  EXPECT_TRUE(status.revoked);
  EXPECT_EQ(status.unreachable_since, "2024-05-01T10:00:00Z");
  EXPECT_EQ(status.last_ok, std::nullopt);

  // The success clears the outage and the error but leaves revoked set, so a later good reply does
  // not undo a revocation.
  status.record_success("2024-05-01T10:01:00Z");
  EXPECT_EQ(status.unreachable_since, std::nullopt);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_TRUE(status.revoked);
}

TEST_F(BackendStatusUpdateTest, RevocationCodes) {
  // A 401 without any code revokes just like the two named codes; only a code that is present and
  // unknown does not.
  for (const std::optional<std::string>& code :
       {std::optional<std::string>{}, std::optional<std::string>{"invalid_token"},
        std::optional<std::string>{"device_revoked"}}) {
    // Each code gets a new status. The revoked flag stays once set, so a shared status would let
    // later rounds pass on the result of the first.
    auto fresh = BackendStatus::at_start("https://radio.example");
    record_failure(fresh, ApiError::http(401, code), "2024-05-01T10:00:00Z");
    EXPECT_TRUE(fresh.revoked) << code.value_or("no code");
    EXPECT_TRUE(fresh.reachable);
  }
}

TEST_F(BackendStatusUpdateTest, OtherFailuresOnlySetTheLastError) {
  // Starting from a recorded success gives reachable and last_ok values that a wrong update would
  // visibly change.
  status.record_success("2024-05-01T10:00:00Z");
  const auto before = status;
  for (auto error : {ApiError::http(401, "other_code"), ApiError::http(500),
                     ApiError::unexpected_reply("garbage")}) {
    const auto converted = record_failure(status, error, "2024-05-01T10:09:00Z");
    // Comparing the whole status, with only last_error replaced, catches a change in any other
    // compared field, such as last_ok moving to 10:09:00. The copy taken before the loop stays
    // valid for each round because last_error is overwritten every time.
    auto expected = before;
    expected.last_error = converted;
    EXPECT_EQ(status, expected) << to_string(error);
  }
  // The 401 with an unknown code still shows as a revoked device.
  EXPECT_EQ(to_core_error(ApiError::http(401, "other_code")), CoreError(Code::DeviceRevoked));
}

}  // namespace
}  // namespace korvale::backend
