/*
 * Runs the cloud link as one loop that takes requests, notices the stop and ticks when a wake time
 * is due. Runner::create loads the saved link and token, carries out the opening actions and
 * publishes a first status before a runtime exists; run then binds the runtime and loops. Link
 * changes arrive as a step: the next state plus a list of actions that carry_out performs in
 * order. The status is built afresh from the link state, the link file and the last results, and
 * is published before a request is answered.
 */
#include "cloud/runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "core/log/log.hpp"
#include "core/secrets/os_keyring.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace korvale::cloud {
namespace {

constexpr std::string_view kTarget = "cloud";

// What the stop watcher tells the loop.
struct StopSeen {
  // Atomic because the watcher is spawned as a task of its own and may write it on another thread
  // than the loop's.
  std::atomic<bool> seen{false};
};

// Ends on the stop's first change or when its sender goes, then wakes the loop.
asio::awaitable<void> watch_stop(std::shared_ptr<StopSeen> seen, runtime::WatchReceiver<bool> stop,
                                 std::shared_ptr<runtime::Notify> wake) {
  (void)co_await stop.changed();
  // Set before the wake, so that a loop woken by it finds the flag already there and does not go
  // back to sleep.
  seen->seen.store(true);
  wake->notify();
}

// Null means failure, with the reason left in built; on success the client has been moved out of
// it.
std::shared_ptr<LinkClient> client_for(const CloudConfig& config,
                                       std::expected<CloudClient, std::string>& built) {
  built = CloudClient::create(config.backend_url,
                              fmt::format("KorvaleBroadcaster/{}", config.app_version),
                              config.extra_ca);
  if (!built) return nullptr;
  return std::make_shared<HttpLinkClient>(std::move(*built));
}

}  // namespace

// The parameters are moved from, so the later initializers read the members config_ and timer_
// instead. Both must therefore stay declared ahead of the members that use them.
Runner::Runner(std::shared_ptr<Device> device, CloudConfig config, RunnerDeps deps,
               std::shared_ptr<LinkClient> client, TokenStore tokens)
    : device_(std::move(device)),
      config_(std::move(config)),
      timer_(std::move(deps.timer)),
      draw_(std::move(deps.draw)),
      client_(std::move(client)),
      tokens_(std::move(tokens)),
      state_file_(config_.data_dir),
      next_heartbeat_(timer_->now()),
      heartbeat_interval_(config_.heartbeat_default) {}

std::expected<std::shared_ptr<Runner>, std::string> Runner::create(std::shared_ptr<Device> device,
                                                                   CloudConfig config,
                                                                   RunnerDeps deps) {
  // A client passed in through deps is used as it is, and no HTTP client is built then.
  auto client = deps.client;
  if (!client) {
    std::expected<CloudClient, std::string> built = std::unexpected(std::string());
    client = client_for(config, built);
    if (!client) return std::unexpected(built.error());
  }
  auto keyring = deps.keyring ? deps.keyring : std::make_shared<secrets::OsKeyring>();
  // Opened before the config is moved into the runner, as it still reads the directory and the
  // secrets flag.
  auto tokens =
      TokenStore::open(config.data_dir, config.secrets_file, keyring, deps.keychain_limit);
  std::shared_ptr<Runner> runner(new Runner(std::move(device), std::move(config), std::move(deps),
                                            std::move(client), std::move(tokens)));
  Runner& r = *runner;

  r.link_file_ = r.state_file_.load();
  auto opened = open_link(r.link_file_.state, r.tokens_.lookup(), r.timer_->now());
  // Actions of other kinds than those handled below have no effect at this point. An immediate
  // heartbeat needs none, since the next one is set to now further down.
  r.link_ = std::move(opened.next);
  // Not yet on the runtime: the few steps of the start are carried out here, in order.
  for (const auto& action : opened.actions) {
    if (const auto* note = std::get_if<Note>(&action)) {
      log::emit(note->level, kTarget, std::string(note->message));
    } else if (const auto* error = std::get_if<SetError>(&action)) {
      r.last_error_ = error->error;
    } else if (const auto* forget = std::get_if<ForgetFile>(&action)) {
      r.forget_file(forget->failure);
    } else if (std::holds_alternative<RemoveToken>(action)) {
      r.tokens_.remove();
    }
  }
  // Read after the actions and before publish, so the first status already shows the mode and any
  // error from opening.
  r.mode_ = payload::Mode::of(r.device_->snapshot());
  r.next_heartbeat_ = r.timer_->now();
  r.publish();
  if (token_of(r.link_)) {
    log::with(log::Level::info, kTarget, "cloud link: linked",
              {{"device_id", logged(r.link_file_.device_id.value_or(""))}});
  }
  return runner;
}

// The coroutine holds self by value, which keeps the runner alive for as long as the loop runs.
asio::awaitable<void> Runner::run(std::shared_ptr<Runner> self, runtime::Handle rt,
                                  RequestReceiver requests, runtime::WatchReceiver<bool> stop) {
  Runner& r = *self;
  r.bind(rt);
  auto seen = std::make_shared<StopSeen>();
  // The watcher only wakes the loop (and sees the sender go); a sent stop is read here at once.
  const auto stop_sent = stop;
  // If the watcher cannot be spawned, nothing would report the sender's going, so the loop is told
  // to stop straight away.
  if (!rt.spawn(watch_stop(seen, std::move(stop), requests.shared_wake()))) seen->seen.store(true);

  enum class Event { none, request, stopped, timer };
  bool first = true;
  for (;;) {
    if (!first) r.publish();
    first = false;
    // Fixed for the whole wait: being woken without an event leads to another look at the checks,
    // not to a later deadline.
    const auto wake_at = r.next_wake();
    Event event = Event::none;
    std::optional<Msg> msg;
    for (;;) {
      // No event is preferred: the checks start at a random one and go round.
      const int start = std::min(2, static_cast<int>(r.draw_() * 3.0));
      for (int i = 0; i < 3 && event == Event::none; ++i) {
        switch ((start + i) % 3) {
          case 0:
            if (auto popped = requests.try_pop()) {
              msg.emplace(std::move(*popped));
              // No sender is left and the queue is drained, so no request can come any more; this
              // ends the loop like a stop.
              event = Event::request;
            } else if (requests.closed()) {
              event = Event::stopped;
            }
            break;
          case 1:
            if (seen->seen.load() || stop_sent.has_changed()) event = Event::stopped;
            break;
          default:
            if (r.timer_->now() >= wake_at) event = Event::timer;
            break;
        }
      }
      if (event != Event::none) break;
      (void)co_await r.timer_->sleep_until(wake_at, requests.wake());
    }
    if (event == Event::stopped) break;
    if (event == Event::request) {
      co_await r.handle(std::move(*msg));
    } else {
      co_await r.tick();
    }
  }
  log::info(kTarget, "cloud link: stopped");
}

// Only a link start can be refused through its reply. Cancel and unlink answer with the resulting
// status, where a failure shows up as its last error.
asio::awaitable<void> Runner::handle(Msg msg) {
  std::optional<CloudError> failed;
  switch (msg.kind) {
    case Msg::Kind::LinkStart:
      failed = co_await link_start();
      break;
    case Msg::Kind::LinkCancel:
      co_await react(CancelAsked{});
      break;
    case Msg::Kind::Unlink:
      co_await unlink();
      break;
  }
  // Must come before the reply, because the answer below is read back from the published status.
  publish();
  if (failed) {
    msg.reply.answer(std::unexpected(std::move(*failed)));
  } else {
    msg.reply.answer(*status_tx_.borrow());
  }
}

CloudStatus Runner::status() const {
  CloudStatus s;
  s.state = shown(link_);
  if (const auto* flow = std::get_if<Linking>(&link_)) {
    s.user_code = flow->user_code;
    s.verification_url = flow->verification_url;
    s.verification_url_complete = flow->verification_url_complete;
    s.expires_at = flow->expires_at;
  }
  // The file may hold an email in other states too, but it is shown just for a linked or revoked
  // device.
  if (s.state == LinkState::linked || s.state == LinkState::revoked) s.email = link_file_.email;
  s.last_ok = last_ok_;
  s.last_error = last_error_;
  switch (mode_) {
    case payload::Mode::Standalone:
      s.mode = "standalone";
      break;
    case payload::Mode::Korvale:
      s.mode = "korvale";
      break;
    default:
      break;
  }
  return s;
}

Runner::SteadyTime Runner::next_wake() {
  return cloud::next_wake(link_, mode_, timer_->now() + config_.tick_interval, next_heartbeat_);
}

// Logs the failure itself and also returns it, so a caller may ignore the result without losing
// the trace.
std::expected<void, CloudError> Runner::save() {
  auto saved = state_file_.save(link_file_);
  if (!saved) {
    log::warn(kTarget, "cloud link: {}", saved.error());
    return std::unexpected(CloudError(CloudError::Code::Storage, saved.error()));
  }
  return {};
}

// Zero, negative, infinite and NaN values mean the default. With the limits of 2 and 300 seconds,
// 0.5 becomes 2 and 1000 becomes 300. Capping at a day first keeps a huge double from overflowing
// the integer duration in the cast.
Runner::Duration Runner::clamp(double seconds) const {
  Duration d = config_.heartbeat_default;
  if (std::isfinite(seconds) && seconds > 0) {
    d = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(std::min(seconds, 86'400.0)));
  }
  return std::clamp<Duration>(d, config_.heartbeat_min, config_.heartbeat_max);
}

Runner::Duration Runner::backoff(std::uint32_t attempt, std::optional<Duration> retry_after,
                                 Duration cap) const {
  // Attempts 0 and 1 both give no doubling; taking at least 1 keeps the unsigned subtraction from
  // wrapping. With a base of 5 seconds, attempts 1, 2 and 3 give 5, 10 and 20, and attempt 7 gives
  // 320 before the cap.
  const std::uint32_t n = std::min<std::uint32_t>(std::max<std::uint32_t>(attempt, 1) - 1, 16);
  const auto base = std::chrono::duration_cast<Duration>(config_.backoff_base);
  const std::int64_t factor = std::int64_t{1} << n;
  // Dividing the maximum by the factor tests for overflow without causing it.
  Duration d = base.count() > std::numeric_limits<Duration::rep>::max() / factor ? Duration::max()
                                                                                 : base * factor;
  d = std::min(d, std::chrono::duration_cast<Duration>(cap));
  d = jitter(d, 0.2, draw_);
  // Applied last, so the wait is never shorter than the service asked for, even when that exceeds
  // the cap.
  return std::max(d, retry_after.value_or(Duration::zero()));
}

// The record in memory is cleared whether or not the write succeeds. The failure value decides who
// learns of a failed write: no one, the log, or the log and the published status.
void Runner::forget_file(ForgetFile::Failure failure) {
  link_file_ = LinkFile{};
  switch (failure) {
    case ForgetFile::Failure::silent:
      (void)state_file_.save(link_file_);
      break;
    case ForgetFile::Failure::logged:
      (void)save();
      break;
    case ForgetFile::Failure::kept:
      if (auto saved = save(); !saved) last_error_ = saved.error();
      break;
  }
}

// The new state is in place before its actions run, and each action finishes before the next one
// starts.
asio::awaitable<void> Runner::apply(LinkStep step) {
  link_ = std::move(step.next);
  for (auto& action : step.actions) co_await carry_out(std::move(action));
}

asio::awaitable<void> Runner::carry_out(LinkAction action) {
  if (const auto* note = std::get_if<Note>(&action)) {
    log::emit(note->level, kTarget, std::string(note->message));
  } else if (auto* error = std::get_if<SetError>(&action)) {
    last_error_ = std::move(error->error);
  } else if (const auto* forget = std::get_if<ForgetFile>(&action)) {
    forget_file(forget->failure);
  } else if (std::holds_alternative<MarkRevoked>(action)) {
    link_file_.state = Persisted::revoked;
    // The executed commands belong to the link that has ended, so they are dropped together with
    // it.
    link_file_.executed.clear();
    (void)save();
  } else if (auto* release = std::get_if<ReleaseToken>(&action)) {
    const std::string token = std::move(release->token);
    // The call blocks, so it runs away from the loop while this coroutine waits for it.
    auto done = co_await rt().run_blocking(&LinkClient::unlink, client_, token);
    if (done) {
      last_ok_ = wall_text();
    } else {
      // A failed release does not break off the step; the actions after it are still carried out.
      log::warn(kTarget, "cloud link: unlink/ failed ({}); forgetting the token here anyway",
                to_string(done.error()));
      last_error_ = CloudError(CloudError::Code::UnlinkOffline);
    }
  } else if (std::holds_alternative<RemoveToken>(action)) {
    // Gets a bare pointer to a member, so the runner has to live until the removal is done;
    // waiting for it here keeps that so.
    co_await rt().run_blocking(&TokenStore::remove, &tokens_);
  } else if (const auto* beat = std::get_if<HeartbeatNow>(&action)) {
    // A fresh link starts with no failures and the default interval instead of those of the link
    // before it.
    if (beat->fresh) {
      failures_ = 0;
      was_on_air_ = false;
      heartbeat_interval_ = config_.heartbeat_default;
    }
    // Sends nothing by itself: it makes the heartbeat due, and the loop picks that up when it
    // works out its next wake.
    next_heartbeat_ = timer_->now();
  }
}

// The runtime is set by run, so actions that need it cannot be carried out before then.
const runtime::Handle& Runner::rt() const {
  if (!rt_) throw std::logic_error("the link runner runs on no runtime");
  return *rt_;
}

std::string Runner::wall_text() { return util::rfc3339(timer_->wall()); }

Runner::Duration Runner::retry_after_of(const ApiError& error) const {
  const auto* refusal = error.http_refusal();
  if (!refusal || !refusal->retry_after) return Duration::zero();
  // Far beyond any delay the loop could wait for; it keeps the instants finite.
  constexpr std::uint64_t kLongest = 10ull * 365 * 24 * 3600;
  // Ten years are 315,360,000 seconds, which fit into 64 bits even when counted in nanoseconds.
  return std::chrono::seconds(std::min(*refusal->retry_after, kLongest));
}

// A transport failure means the service was not reached. Of the refusals, 404 and 429 have codes
// of their own; the others carry the service's detail, or the error's own text if it sent none.
CloudError map_err(const ApiError& error) {
  using Code = CloudError::Code;
  if (const auto* transport = std::get_if<ApiError::Transport>(&error.failure)) {
    return CloudError(Code::BackendUnreachable, transport->text);
  }
  if (const auto* refusal = error.http_refusal()) {
    if (refusal->status == 404) return CloudError(Code::CloudUnavailable);
    if (refusal->status == 429) return CloudError(Code::RateLimited);
    return CloudError(Code::Backend, refusal->detail ? *refusal->detail : to_string(error));
  }
  return CloudError(Code::Backend, to_string(error));
}

// Keeps the last two characters: "ABCD-1234" becomes seven stars and "34". A code of one or two
// characters is masked completely, as showing its end would show all of it.
std::string masked_code(std::string_view code) {
  // Counted in scalar values: a continuation byte belongs to the character before it.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if ((static_cast<unsigned char>(code[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  if (starts.size() <= 2) return std::string(starts.size(), '*');
  const std::size_t keep_from = starts[starts.size() - 2];
  // However long the service made it, the log line stays short.
  const std::size_t stars = std::min(starts.size() - 2, kMaxLoggedChars - 2);
  return std::string(stars, '*') + std::string(code.substr(keep_from));
}

// Text from the service goes through here before it is logged, which also bounds its length.
std::string logged(std::string_view service_text) {
  return util::sanitize_line(service_text, kMaxLoggedChars);
}

}  // namespace korvale::cloud
