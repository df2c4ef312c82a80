/*
 * Checks the plain records around the cloud link: the configuration taken from the start options,
 * the status and error values with their JSON forms and equality, and the message that carries a
 * request to the runner. The records are built directly and compared by field or by serialized
 * text. The last test needs a real runtime, since the asking side of a message is a coroutine that
 * waits for its answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cloud/cloud_error.hpp"
#include "cloud/cloud_status.hpp"
#include "cloud/config.hpp"
#include "cloud/msg.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "testing/env_guard.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using Code = CloudError::Code;

TEST(CloudConfig, CopiesTheSixStartValuesAndFixesTheNineDurations) {
  // Unsets the variable so that the check of secrets_file at the end does not depend on the
  // environment the tests run in.
  testkit::EnvGuard mode("KORVALE_BROADCASTER_SECRETS", std::nullopt);
  const engine::CoreOptions options{
      "https://svc.example", "/data/dir", "0.4.0", "linux 6.1.0", "studio", "/ca.pem", true};
  const auto c = CloudConfig::from_core_options(options);
  EXPECT_EQ(c.backend_url, "https://svc.example");
  EXPECT_EQ(c.data_dir, "/data/dir");
  EXPECT_EQ(c.app_version, "0.4.0");
  EXPECT_EQ(c.os, "linux 6.1.0");
  EXPECT_EQ(c.device_name, "studio");
  EXPECT_EQ(c.extra_ca, std::filesystem::path("/ca.pem"));
  EXPECT_EQ(c.tick_interval, 1s);
  EXPECT_EQ(c.heartbeat_default, 60s);
  EXPECT_EQ(c.heartbeat_min, 2s);
  EXPECT_EQ(c.heartbeat_max, 300s);
  EXPECT_EQ(c.backoff_base, 5s);
  EXPECT_EQ(c.backoff_cap, 300s);
  // The on-air cap is a tenth of the normal one, so retries while on air stay at most 30 seconds
  // apart before any other adjustment.
  EXPECT_EQ(c.backoff_cap_on_air, 30s);
  EXPECT_EQ(c.change_min_gap, 5s);
  EXPECT_EQ(c.go_on_air_timeout, 30s);
  EXPECT_FALSE(c.secrets_file);
}

// The comparison is exact: other case, a leading blank, a longer word, an empty value and an unset
// variable all leave the flag off.
TEST(CloudConfig, SecretsFileOnlyForTheExactWord) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"file", true},   {"File", false}, {" file", false},
      {"files", false}, {"", false},     {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    // Declared inside the loop, so each case has its own setting in place before the configuration
    // reads it.
    testkit::EnvGuard mode("KORVALE_BROADCASTER_SECRETS", value);
    EXPECT_EQ(CloudConfig::from_core_options({}).secrets_file, expected)
        << value.value_or("(unset)");
  }
}

// Absent values are written as null instead of being left out, and the keys follow the order of
// the fields, not the alphabet.
TEST(CloudStatus, WritesEveryKeyInOrder) {
  EXPECT_EQ(json::to_text(CloudStatus{}),
            R"({"state":"unlinked","userCode":null,"verificationUrl":null,)"
            R"("verificationUrlComplete":null,"expiresAt":null,"email":null,"lastOk":null,)"
            R"("lastError":null,"mode":null})");
  // The values are matched to fields by position; moving a field in the struct would shift them,
  // and the texts below would no longer fit.
  CloudStatus linking{LinkState::linking,
                      "USER-1",
                      "https://d.example/link",
                      "https://d.example/link?c=1",
                      "2026-01-02T12:49:56Z",
                      std::nullopt,
                      "2026-01-02T12:34:56Z",
                      CloudError(Code::BackendUnreachable, "connection refused"),
                      "standalone"};
  EXPECT_EQ(json::to_text(linking),
            R"({"state":"linking","userCode":"USER-1","verificationUrl":"https://d.example/link",)"
            R"("verificationUrlComplete":"https://d.example/link?c=1",)"
            R"("expiresAt":"2026-01-02T12:49:56Z","email":null,"lastOk":"2026-01-02T12:34:56Z",)"
            R"("lastError":{"code":"backend_unreachable","detail":"connection refused"},)"
            R"("mode":"standalone"})");

  for (auto state : {LinkState::linked, LinkState::revoked}) {
    CloudStatus s;
    s.state = state;
    // The search includes the quotes, so "linked" cannot be found inside "unlinked".
    EXPECT_NE(json::to_text(s).find(state == LinkState::linked ? R"("linked")" : R"("revoked")"),
              std::string::npos);
  }
}

// Each step starts from an equal copy and changes one field, so the difference found can come from
// that field alone.
TEST(CloudStatus, EqualOnlyWhenEveryFieldIs) {
  CloudStatus a;
  a.last_error = CloudError(Code::Backend, "x");
  CloudStatus b = a;
  EXPECT_EQ(a, b);
  b.last_error = CloudError(Code::Backend, "y");
  EXPECT_NE(a, b);
  b = a;
  b.mode = "korvale";
  EXPECT_NE(a, b);
  b = a;
  b.email = "";
  EXPECT_NE(a, b) << "an empty text is not an absent one";
}

// Only backend_unreachable, backend and storage show their text, in the JSON as "detail" and in
// the display after a colon.
TEST(CloudError, JsonFormAndDisplayPerCode) {
  struct Case {
    Code code;
    std::string json;
    std::string display;
  };
  const Case cases[] = {
      {Code::NotStandalone, R"({"code":"not_standalone"})", "not_standalone"},
      {Code::AlreadyLinked, R"({"code":"already_linked"})", "already_linked"},
      {Code::LinkExpired, R"({"code":"link_expired"})", "link_expired"},
      {Code::LinkDenied, R"({"code":"link_denied"})", "link_denied"},
      {Code::CloudUnavailable, R"({"code":"cloud_unavailable"})", "cloud_unavailable"},
      {Code::RateLimited, R"({"code":"rate_limited"})", "rate_limited"},
      {Code::UnlinkOffline, R"({"code":"unlink_offline"})", "unlink_offline"},
      {Code::BackendUnreachable, R"({"code":"backend_unreachable","detail":"t"})",
       "backend_unreachable: t"},
      {Code::Backend, R"({"code":"backend","detail":"t"})", "backend: t"},
      {Code::Storage, R"({"code":"storage","detail":"t"})", "storage: t"},
      {Code::Stopped, R"({"code":"stopped"})", "stopped"},
  };
  for (const auto& c : cases) {
    // The same text is given to all codes, which proves that the others leave it out.
    const CloudError e(c.code, "t");
    EXPECT_EQ(json::to_text(e), c.json);
    EXPECT_EQ(e.display(), c.display);
  }
  // A code that carries a text writes the key even when the text is empty.
  EXPECT_EQ(json::to_text(CloudError(Code::Storage)), R"({"code":"storage","detail":""})");
  EXPECT_EQ(json::to_text(CloudError(Code::Backend, "a \"q\"\n")),
            R"({"code":"backend","detail":"a \"q\"\n"})");
}

// A text given to a code that carries none plays no part in equality, so two rate_limited errors
// are equal whatever text they were given.
TEST(CloudError, EqualByCodeAndText) {
  EXPECT_EQ(CloudError(Code::RateLimited), CloudError(Code::RateLimited));
  EXPECT_EQ(CloudError(Code::RateLimited, "ignored"), CloudError(Code::RateLimited));
  EXPECT_NE(CloudError(Code::Backend, "a"), CloudError(Code::Backend, "b"));
  EXPECT_NE(CloudError(Code::Backend, "a"), CloudError(Code::Storage, "a"));
}

// The asker's side of a request: the runner's answer comes back unchanged, also across threads;
// a request the runner dropped unanswered is `stopped`.
TEST(Msg, TheAskerGetsTheAnswerOrStopped) {
  auto rt = runtime::Runtime::create({.name = "msg-test", .workers = 1});
  ASSERT_TRUE(rt.has_value()) << rt.error();
  const auto handle = rt->handle();

  auto [msg, reply] = Msg::make(Msg::Kind::Unlink);
  EXPECT_EQ(msg.kind, Msg::Kind::Unlink);
  CloudStatus status;
  status.state = LinkState::linked;
  // The thread owns the message and answers from outside the runtime. The lambda is mutable
  // because a captured message would otherwise be const.
  std::jthread runner([m = std::move(msg), status]() mutable { m.reply.answer(status); });
  // The time limit turns a lost answer into a failed test instead of a hang.
  auto answered = handle.start(Msg::answer(std::move(reply))).wait_blocking_for(20s);
  ASSERT_TRUE(answered && answered->has_value());
  EXPECT_EQ(**answered, MsgAnswer(status));

  auto refused = Msg::make(Msg::Kind::LinkStart);
  // Here the answer is given before the asker starts to wait, and it must still be there when it
  // does.
  refused.first.reply.answer(std::unexpected(CloudError(Code::NotStandalone)));
  auto refusal = handle.start(Msg::answer(std::move(refused.second))).wait_blocking_for(20s);
  // A refusal is an ordinary result of the wait; the error sits one level deeper, in the answer
  // itself.
  ASSERT_TRUE(refusal && refusal->has_value());
  EXPECT_EQ(**refusal, MsgAnswer(std::unexpected(CloudError(Code::NotStandalone))));

  // The message is moved into an inner scope that ends at once, so its reply is destroyed
  // unanswered before the asker waits.
  auto dropped = Msg::make(Msg::Kind::LinkCancel);
  { auto gone = std::move(dropped.first); }
  auto stopped = handle.start(Msg::answer(std::move(dropped.second))).wait_blocking_for(20s);
  ASSERT_TRUE(stopped && stopped->has_value());
  EXPECT_EQ(**stopped, MsgAnswer(std::unexpected(CloudError(Code::Stopped))));
}

}  // namespace
}  // namespace korvale::cloud
