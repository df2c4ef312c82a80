/*
 * Checks a cloud runner without running its loop: LinkBench supplies the stored files, keyring,
 * clock and device, and RunnerPeer reaches the private status, schedule and delay functions. What
 * the runner should find on disk, or draw as jitter, is set on the bench before make() builds it.
 * Requests and ticks are then handed over one by one, so a test knows exactly which step changed
 * the status. The pure calculations (delays, error mapping, masking) are checked by tables of
 * input and expected result.
 */
#include "cloud/runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/json.hpp"
#include "testing/cloud/link_bench.hpp"
#include "testing/cloud/runner_peer.hpp"
#include "testing/log_capture.hpp"

namespace korvale::cloud {
namespace {

using namespace std::chrono_literals;
using testkit::LinkBench;
using testkit::RunnerPeer;
using Code = CloudError::Code;

// Where a runner starts from what it finds stored.
TEST(RunnerStart, FromTheStoredFileAndToken) {
  // What the keyring holds when the runner starts; silent is played by a keyring in Fail mode,
  // which must not be taken for a missing token.
  enum class Token { found, silent, missing };
  struct Case {
    Persisted file;
    Token token;
    LinkState state;
    std::optional<CloudError> error;
    Persisted file_after;
    Kr::Kind token_after;
  };
  const CloudError silent(Code::Storage, "the keychain did not answer");
  // The file and the token must agree before a link counts. A linked file whose token is certainly
  // missing is reset to unlinked, while a silent keychain keeps the link and shows a storage
  // error. With a revoked or unlinked file, a leftover token is deleted, so those rows start with
  // found and end with Missing.
  const Case cases[] = {
      {Persisted::linked, Token::found, LinkState::linked, {}, Persisted::linked, Kr::Kind::Found},
      {Persisted::linked, Token::silent, LinkState::linked, silent, Persisted::linked,
       Kr::Kind::NoAnswer},
      {Persisted::linked,
       Token::missing,
       LinkState::unlinked,
       {},
       Persisted::unlinked,
       Kr::Kind::Missing},
      {Persisted::revoked,
       Token::found,
       LinkState::revoked,
       {},
       Persisted::revoked,
       Kr::Kind::Missing},
      {Persisted::unlinked,
       Token::found,
       LinkState::unlinked,
       {},
       Persisted::unlinked,
       Kr::Kind::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.file) << "/" << static_cast<int>(c.token));
    LinkBench bench(false);
    bench.store_link();
    auto file = bench.stored_file();
    file.state = c.file;
    ASSERT_TRUE(StateFile(bench.dir.path()).save(file));
    if (c.token == Token::missing) bench.keyring->set_mode(testkit::FakeKeyring::Mode::Answer);
    // This store is opened just to compute the account name; the removal itself goes straight to
    // the fake keyring.
    if (c.token == Token::missing) {
      ASSERT_TRUE(
          bench.keyring->remove(TokenStore::open(bench.dir.path(), false, nullptr).account()));
    }
    // Set after the link is stored and before make(), so that it is the runner's own lookup at
    // startup that meets the failure.
    if (c.token == Token::silent) bench.keyring->set_mode(testkit::FakeKeyring::Mode::Fail);

    testkit::LogCapture logs;
    auto runner = bench.make();
    const auto status = RunnerPeer(runner).status();
    EXPECT_EQ(status.state, c.state);
    EXPECT_EQ(status.last_error, c.error);
    EXPECT_EQ(status.mode, "standalone");
    EXPECT_EQ(bench.stored_file().state, c.file_after);
    EXPECT_EQ(bench.stored_token().kind, c.token_after);
    EXPECT_EQ(logs.contains(log::Level::info, "cloud link: linked"),
              c.token == Token::found && c.file == Persisted::linked);
    EXPECT_EQ(*runner->subscribe().borrow(), status) << "published before the loop runs";
  }
}

// Zero, negative, NaN and infinite seconds give the default of 60s. Other values are held between
// 2s and 300s: 1 becomes 2s, 1e9 becomes 300s, and 45.5 keeps its fraction.
TEST(Runner, ClampTakesTheServicesSecondsWithinBounds) {
  LinkBench bench;
  auto runner = bench.make();
  const std::pair<double, std::chrono::nanoseconds> cases[] = {
      {0, 60s},
      {-3, 60s},
      {std::nan(""), 60s},
      {std::numeric_limits<double>::infinity(), 60s},
      {1, 2s},
      {45.5, 45500ms},
      {1e9, 300s},
      {300, 300s},
  };
  for (const auto& [seconds, expected] : cases) {
    EXPECT_EQ(RunnerPeer(runner).clamp(seconds), expected) << seconds;
  }
}

// The bounds of the jitter are reached with the lowest and the highest draw.
TEST(Runner, BackoffDoublesToTheCapWithinTheJitter) {
  struct Case {
    std::uint32_t attempt;
    std::optional<std::chrono::nanoseconds> retry_after;
    std::chrono::nanoseconds cap, low, high;
  };
  // The delay starts at 5s and doubles from attempt 2 on, so attempt 4 gives 5s * 8 = 40s, and 20%
  // jitter makes that 32s to 48s. Jitter comes after the cap, which is why a 300s cap can yield
  // 360s. A retry_after of 600s exceeds both the delay and the cap and is taken without jitter.
  // Attempt 5000 guards against overflow in the doubling.
  const Case cases[] = {
      {0, {}, 300s, 4s, 6s},        {1, {}, 300s, 4s, 6s},        {4, {}, 300s, 32s, 48s},
      {40, {}, 300s, 240s, 360s},   {4, {}, 30s, 24s, 36s},       {1, 600s, 300s, 600s, 600s},
      {40, 600s, 300s, 600s, 600s}, {5000, {}, 300s, 240s, 360s},
  };
  for (const auto& c : cases) {
    for (double draw : {0.0, 1.0}) {
      LinkBench bench;
      // The draw must be replaced before make(), since the runner takes its dependencies when it
      // is created.
      bench.draw = [draw] { return draw; };
      auto runner = bench.make();
      const auto d = RunnerPeer(runner).backoff(c.attempt, c.retry_after, c.cap);
      EXPECT_EQ(d, draw == 0.0 ? c.low : c.high) << c.attempt << " draw " << draw;
    }
  }
}

// A 404 and a 429 have codes of their own and drop the service's text. Other HTTP failures keep
// the detail, or the error's whole text when there is none, as for the 502.
TEST(Runner, MapErrTable) {
  const std::pair<ApiError, CloudError> cases[] = {
      {ApiError::transport("the service is unreachable"),
       CloudError(Code::BackendUnreachable, "the service is unreachable")},
      {ApiError::http(404, "x", "gone", {}), CloudError(Code::CloudUnavailable)},
      {ApiError::http(429, {}, {}, 30), CloudError(Code::RateLimited)},
      {ApiError::http(500, "boom", "the detail", {}), CloudError(Code::Backend, "the detail")},
      {ApiError::http(502, {}, {}, {}),
       CloudError(Code::Backend, to_string(ApiError::http(502, {}, {}, {})))},
      {ApiError::unexpected_reply("empty body"),
       CloudError(Code::Backend, "unexpected reply: empty body")},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(map_err(error), expected) << to_string(error);
  }
}

TEST(Runner, PublishesOnlyAChange) {
  LinkBench bench;
  auto runner = bench.make();
  auto rx = runner->subscribe();
  // The version counts published changes, so comparing it shows that neither the cancel nor the
  // explicit publish() sent an equal status again.
  const auto before = rx.version();
  EXPECT_EQ(bench.ask(*runner, Msg::Kind::LinkCancel), MsgAnswer(RunnerPeer(runner).status()));
  RunnerPeer(runner).publish();
  EXPECT_EQ(rx.version(), before) << "a cancel without a flow changes nothing";

  bench.device->set_mode(api::Mode::Korvale);
  bench.tick(*runner);
  EXPECT_TRUE(rx.has_changed());
  // Marks the new status as seen; without that, the check after the second tick would still report
  // the first change.
  EXPECT_EQ(rx.borrow_and_update()->mode, "korvale");
  bench.tick(*runner);
  EXPECT_FALSE(rx.has_changed());
}

TEST(Runner, WakesAtTheLatestEverySecondAndAtADueHeartbeat) {
  LinkBench bench;
  bench.store_link();
  auto runner = bench.make();
  const auto now = bench.timer->now();
  EXPECT_EQ(RunnerPeer(runner).next_wake(), now) << "a linked device beats at the first tick";
  bench.device->set_mode(api::Mode::Korvale);
  bench.tick(*runner);
  // Measured from the time read before the tick, so the bench clock has to stand still while the
  // tick runs.
  EXPECT_EQ(RunnerPeer(runner).next_wake(), now + 1s) << "no heartbeat outside standalone mode";
}

TEST(Runner, MaskedUserCodes) {
  // The last two characters stay readable only in a longer code; "AB" is masked whole. Length is
  // counted in characters and not in UTF-8 bytes, as the umlauts show.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"WXYZ-1234", "*******34"}, {"AB", "**"}, {"", ""}, {"ÄÖÜ", "*ÖÜ"}};
  for (const auto& [code, masked] : cases) EXPECT_EQ(masked_code(code), masked) << code;
  // 5002 characters are cut to the limit of 100: 98 stars and the two visible ones.
  EXPECT_EQ(masked_code(std::string(5000, 'Q') + "Z9"), std::string(98, '*') + "Z9");
}

}  // namespace
}  // namespace korvale::cloud
