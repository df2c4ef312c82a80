// Device-code linking: link start, the tick, the poll, the stored link, cancel and unlink.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "cloud/runner.hpp"
#include "core/log/log.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace korvale::cloud {
namespace {

constexpr std::string_view kTarget = "cloud";
// Limits in seconds for the service's expires_in: 7200 is cut to 3600, while zero, a negative or a
// non-finite value becomes 900.
constexpr double kLongestLifetime = 3600;
constexpr double kDefaultLifetime = 900;
constexpr auto kRateLimitStep = std::chrono::seconds(5);

bool has_scheme(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://");
}

// The snapshot's device name when it holds more than white space, sent as it is.
std::string device_name_of(const api::Snapshot& snapshot, const std::string& fallback) {
  return util::trim(snapshot.device_name).empty() ? fallback : snapshot.device_name;
}

// The value must be finite and within the range of nanoseconds, since the cast does not check it;
// start_flow() bounds it first.
std::chrono::nanoseconds seconds_of(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

asio::awaitable<std::optional<CloudError>> Runner::link_start() {
  const auto snapshot = device_->snapshot();
  mode_ = payload::Mode::of(snapshot);
  const auto choice = link_start_choice(link_, mode_);
  if (!choice) co_return choice.error();
  // A flow is already running, so the request succeeds without asking for a second code.
  if (!*choice) co_return std::nullopt;
  co_return co_await start_flow(snapshot);
}

asio::awaitable<std::optional<CloudError>> Runner::start_flow(const api::Snapshot& snapshot) {
  const auto name = device_name_of(snapshot, config_.device_name);
  auto reply = co_await rt().run_blocking(&LinkClient::link_start, client_, name, config_.os,
                                          config_.app_version);
  if (!reply) {
    log::warn(kTarget, "cloud link: link/start failed: {}", to_string(reply.error()));
    co_return map_err(reply.error());
  }
  // Both clocks are read after the reply, so the lifetime counts from its arrival. The steady time
  // drives the deadlines; the wall time only makes the texts.
  const auto now = timer_->now();
  const auto wall = timer_->wall();
  const double expires_in = reply->expires_in;
  const auto lifetime = seconds_of(std::isfinite(expires_in) && expires_in > 0
                                       ? std::min(expires_in, kLongestLifetime)
                                       : kDefaultLifetime);
  const auto interval = clamp(reply->interval);
  // The user code is what a bystander would need to claim the device; the log keeps a hint.
  log::with(log::Level::info, kTarget, "cloud link: waiting for approval",
            {{"user_code", masked_code(reply->user_code)}});

  Linking flow;
  flow.device_code = std::move(reply->device_code);
  flow.user_code = std::move(reply->user_code);
  flow.verification_url = std::move(reply->verification_url);
  // The fallback reads flow.verification_url because the reply's own string was moved from just
  // above.
  const auto& complete = reply->verification_url_complete;
  flow.verification_url_complete =
      complete && has_scheme(*complete) ? *complete : flow.verification_url;
  flow.expires_at =
      util::rfc3339(wall + std::chrono::duration_cast<LinkTimer::WallTime::duration>(lifetime));
  flow.expires = now + lifetime;
  flow.interval = interval;
  flow.next_poll = now + interval;
  last_ok_ = util::rfc3339(wall);
  const FlowStarted started{std::move(flow)};
  co_await react(started);
  co_return std::nullopt;
}

asio::awaitable<void> Runner::unlink() { co_await react(UnlinkAsked{}); }

// One pass of the loop: mode, levels, keychain, then either the flow or a heartbeat. A running
// flow ends the pass, so no heartbeat is sent while linking.
asio::awaitable<void> Runner::tick() {
  const auto snapshot = device_->snapshot();
  const auto mode = payload::Mode::of(snapshot);
  if (mode != mode_) {
    log::with(log::Level::info, kTarget, "cloud link: core mode changed",
              {{"mode", std::string(mode.name())}});
    mode_ = mode;
    // On entry to standalone the heartbeat is due at once; `now` is read later, so this same pass
    // can send it.
    if (mode == payload::Mode::Standalone) next_heartbeat_ = timer_->now();
  }
  if (token_of(link_)) levels_.add(device_->levels());
  const auto now = timer_->now();

  if (keychain_due(link_, now)) co_await keychain_retry(now);
  switch (flow_due(link_, now)) {
    case FlowDue::expired:
      co_await react(FlowEnded{FlowEnded::Why::expired});
      co_return;
    case FlowDue::poll:
      co_await poll();
      co_return;
    case FlowDue::nothing:
      if (std::holds_alternative<Linking>(link_)) co_return;
      break;
  }
  if (!token_of(link_) || mode_ != payload::Mode::Standalone) co_return;
  auto signature = payload::signature(snapshot);
  // A changed snapshot may go out ahead of schedule, but not after failures, when only
  // next_heartbeat_ counts and the backoff holds. With a change_min_gap of 10 s, a change seen 4 s
  // after the last attempt waits for a later tick.
  const bool changed = signature != last_sig_ && failures_ == 0 && last_attempt_ &&
                       now - *last_attempt_ >= config_.change_min_gap;
  const bool due = now >= next_heartbeat_;
  if (changed || due) co_await heartbeat(snapshot, std::move(signature));
}

asio::awaitable<void> Runner::keychain_retry(SteadyTime now) {
  auto answer = co_await rt().run_blocking(&TokenStore::lookup, &tokens_);
  // `now` was taken before the lookup, so after another silence the wait counts from the asking,
  // not from the answer.
  const KeychainAnswered answered{std::move(answer), now};
  co_await react(answered);
}

asio::awaitable<void> Runner::poll() {
  // Needs a Linking state, as std::get throws otherwise. The code is copied because link_ may
  // change during the request.
  const std::string code = std::get<Linking>(link_).device_code;
  auto outcome = co_await rt().run_blocking(&LinkClient::link_poll, client_, code);
  const auto instant = timer_->now();
  // A cancel or unlink during the request makes the answer void. The std::get calls below also
  // rely on this check.
  if (!std::holds_alternative<Linking>(link_)) co_return;
  if (outcome) {
    using Why = FlowEnded::Why;
    if (auto* record = std::get_if<Linked>(&*outcome)) {
      last_ok_ = wall_text();
      // Ends the flow before the token is stored: it is not polled again, and TokenKept finds the
      // Unlinked state it needs.
      co_await react(FlowEnded{Why::approved});
      co_await linked(std::move(*record));
    } else if (std::holds_alternative<PollPending>(*outcome)) {
      last_ok_ = wall_text();
      last_error_.reset();
      auto& flow = std::get<Linking>(link_);
      // A pending answer is a success, so the backoff starts over; an interval raised by a 429
      // stays raised.
      flow.attempts = 0;
      flow.next_poll = instant + flow.interval;
    } else if (std::holds_alternative<PollExpired>(*outcome)) {
      co_await react(FlowEnded{Why::expired});
    } else {
      co_await react(FlowEnded{Why::denied});
    }
    co_return;
  }
  const auto& error = outcome.error();
  const auto* refusal = error.http_refusal();
  // Only a 404 ends the flow here; other failures are retried until the code expires.
  if (refusal && refusal->status == 404) {
    co_await react(FlowEnded{FlowEnded::Why::service_off});
    co_return;
  }
  log::warn(kTarget, "cloud link: link/poll failed: {}", to_string(error));
  last_error_ = map_err(error);
  auto& flow = std::get<Linking>(link_);
  flow.attempts += 1;
  if (refusal && refusal->status == 429) {
    // The slower pace lasts for the rest of the flow: 5 s becomes 10 s, then 15 s, up to
    // heartbeat_max.
    flow.interval = std::min<Duration>(flow.interval + kRateLimitStep, config_.heartbeat_max);
  }
  const auto retry_after = refusal && refusal->retry_after
                               ? std::optional<Duration>(retry_after_of(error))
                               : std::nullopt;
  // The backoff can lengthen the wait but not bring it below the flow's interval.
  flow.next_poll =
      instant + std::max(backoff(flow.attempts, retry_after, config_.backoff_cap), flow.interval);
}

// Stores the token first, then the file, and only then reports TokenKept, so the file is not saved
// as linked without a stored token. A failure on the way gives the token back to the service and
// leaves the link unlinked with an error.
asio::awaitable<void> Runner::linked(Linked record) {
  auto stored = co_await rt().run_blocking(&TokenStore::set, &tokens_, record.token);
  if (!stored) {
    log::error(kTarget, "cloud link: storing the token failed: {}", stored.error());
    auto released = co_await rt().run_blocking(&LinkClient::unlink, client_, record.token);
    if (!released) {
      log::warn(kTarget, "cloud link: unlinking the unusable token failed: {}",
                to_string(released.error()));
    }
    last_error_ = CloudError(CloudError::Code::Storage, stored.error());
    co_return;
  }
  // A new link starts with no executed commands.
  link_file_ = LinkFile{Persisted::linked, record.device_id, record.account.email, wall_text(), {}};
  if (auto saved = save(); !saved) {
    // A token the file does not vouch for would be deleted as stale at the next start anyway.
    co_await rt().run_blocking(&TokenStore::remove, &tokens_);
    (void)co_await rt().run_blocking(&LinkClient::unlink, client_, record.token);
    // The record was set before the save, so it has to be reset here to match the link that did
    // not come about.
    link_file_ = LinkFile{};
    last_error_ = saved.error();
    co_return;
  }
  log::with(log::Level::info, kTarget, "cloud link: linked",
            {{"device_id", logged(record.device_id)}});
  const TokenKept kept{std::move(record.token)};
  co_await react(kept);
}

}  // namespace korvale::cloud
