// Heartbeats and the dashboard's commands.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cloud/runner.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/util/mutex.hpp"

namespace korvale::cloud {
namespace {

constexpr std::string_view kTarget = "cloud";
// Soft limit, since keep_newest lets the list grow past it while the dashboard still lists the
// oldest ids.
constexpr std::size_t kKeptIds = 100;

std::string seconds_text(std::chrono::nanoseconds d) {
  return fmt::format("{:.1f}s", std::chrono::duration<double>(d).count());
}

using GoOnAirAnswer = runtime::Completion<GoOnAirResult>::Answer;

// The error's JSON text; its display text should writing it fail.
std::string error_text(const api::CoreError& error) {
  // A throw from here would pass through refusal_of and execute and end the loop in commands,
  // leaving the rest of the batch recorded but not run.
  try {
    return json::to_text(error);
  } catch (...) {
    return api::to_string(error);
  }
}

// What a refused go-on-air logs: the engine's error, or why its answer never came.
std::optional<std::string> refusal_of(const GoOnAirAnswer& answer) {
  // The answer has two layers: the outer error means no result arrived, the inner one is the
  // engine's own refusal.
  if (!answer) return answer.error().message();
  if (!answer->has_value()) return error_text(answer->error());
  return std::nullopt;
}

bool in(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the newest `limit` ids, but never one the dashboard still lists: dropping that one
// would let the command run a second time.
void keep_newest(std::vector<std::string>& executed, const std::set<std::string>& listed,
                 std::size_t limit) {
  // With 101 ids and a limit of 100 the excess is 1: the first unlisted id from the front goes,
  // and if every id is listed all 101 stay.
  std::size_t excess = executed.size() > limit ? executed.size() - limit : 0;
  std::vector<std::string> kept;
  kept.reserve(executed.size());
  for (auto& id : executed) {
    if (excess > 0 && !listed.contains(id)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(id));
  }
  executed = std::move(kept);
}

// Where the engine's answer to a go-on-air lands; the waiter and the loop share it.
struct GoOnAirWait {
  // Guards the result between deliver, which runs as a spawned task, and the loop in
  // go_on_air_within that takes it.
  util::Mutex mutex;
  std::optional<GoOnAirAnswer> result GUARDED_BY(mutex);
  runtime::Notify done;

  // Holding the shared pointer by value keeps this state alive after the waiter has given up; a
  // late answer is stored and freed with it.
  static asio::awaitable<void> deliver(std::shared_ptr<GoOnAirWait> self,
                                       runtime::Completion<GoOnAirResult> answer) {
    auto got = co_await answer.wait();
    {
      // The scope releases the lock before notify, so a woken waiter does not run into a mutex
      // still held here.
      util::LockGuard lock(self->mutex);
      self->result = std::move(got);
    }
    self->done.notify();
  }

  std::optional<GoOnAirAnswer> take() {
    util::LockGuard lock(mutex);
    return std::exchange(result, std::nullopt);
  }
};

}  // namespace

// Sends one heartbeat and sets when the next is due; without a token it returns with the schedule
// untouched.
asio::awaitable<void> Runner::heartbeat(const api::Snapshot& snapshot, std::string signature) {
  const auto* held = token_of(link_);
  if (!held) co_return;
  const std::string token = *held;
  // Copied because commands must compare against exactly what this body reported, while it changes
  // link_file_.executed itself.
  const std::vector<std::string> sent = link_file_.executed;
  auto levels = levels_.take(device_->levels());
  const auto body =
      payload::heartbeat_body(snapshot, std::move(levels), config_.app_version, config_.os, sent);
  const bool on_air = snapshot.role == api::Role::OnAir;
  // Taken before the request because a failure's delay counts from here: a request that fails
  // after 15 s with a 5 s delay is already due again.
  const auto start = timer_->now();
  last_attempt_ = start;
  last_sig_ = std::move(signature);

  auto reply = co_await rt().run_blocking(&LinkClient::heartbeat, client_, token, body);
  if (reply) {
    last_ok_ = wall_text();
    last_error_.reset();
    failures_ = 0;
    // Changes on success alone, so after failures it still holds the role of the last heartbeat
    // that got through.
    was_on_air_ = on_air;
    heartbeat_interval_ =
        reply->next_heartbeat_s ? clamp(*reply->next_heartbeat_s) : config_.heartbeat_default;
    const bool fresh = co_await commands(std::move(reply->commands), sent);
    // The clock is read again after the commands have run, so a slow go-on-air moves the next
    // heartbeat back. Fresh commands bring the short interval, which reports their ids soon;
    // otherwise 60 s becomes 54 to 66 s.
    next_heartbeat_ =
        timer_->now() + (fresh ? std::chrono::duration_cast<Duration>(config_.heartbeat_min)
                               : jitter(heartbeat_interval_, 0.1, draw_));
    co_return;
  }
  const auto& error = reply.error();
  // A 401 ends the link instead of counting as a failure, so no backoff is set and last_error_
  // stays as it was.
  if (const auto* refusal = error.http_refusal(); refusal && refusal->status == 401) {
    log::warn(kTarget,
              "cloud link: the account removed this device ({}); streaming is not affected",
              to_string(error));
    co_await react(TokenRevoked{});
    co_return;
  }
  failures_ += 1;
  // The on-air cap applies if either this heartbeat or the last successful one was on air, and it
  // can only shorten the wait.
  const auto cap = was_on_air_ || on_air ? std::min(config_.backoff_cap, config_.backoff_cap_on_air)
                                         : config_.backoff_cap;
  const auto delay = backoff(failures_, retry_after_of(error), cap);
  log::with(log::Level::warn, kTarget,
            fmt::format("cloud link: heartbeat failed: {}", log::escape(to_string(error))),
            {{"failures", std::to_string(failures_)}, {"retry_in", seconds_text(delay)}});
  last_error_ = map_err(error);
  next_heartbeat_ = start + delay;
}

asio::awaitable<bool> Runner::commands(std::vector<Command> listed,
                                       const std::vector<std::string>& sent) {
  std::set<std::string> ids;
  for (const auto& c : listed) ids.insert(c.id);

  auto& executed = link_file_.executed;
  const auto before_prune = executed.size();
  // An id is dropped once it was reported in this heartbeat and is no longer listed. One missing
  // from the report stays, as the dashboard has not been told of it.
  std::erase_if(executed, [&](const std::string& id) { return !ids.contains(id) && in(sent, id); });
  const bool pruned = executed.size() != before_prune;
  // Copied after the pruning, so a failed save undoes the new ids but not the removals.
  const auto before_selection = executed;

  std::vector<Command> fresh;
  for (auto& c : listed) {
    if (c.id.empty() || in(executed, c.id)) continue;
    // Recording the id at once also catches a second entry with the same id later in this list.
    executed.push_back(c.id);
    fresh.push_back(std::move(c));
  }
  if (!fresh.empty()) keep_newest(executed, ids, kKeptIds);
  if (fresh.empty() && !pruned) co_return false;

  // Saving comes before running: a crash in between loses a command rather than running it twice.
  const auto saved = save();
  if (!saved && !fresh.empty()) {
    log::error(kTarget, "cloud link: commands not executed: their ids could not be saved");
    // Not run, so not reported as run: the dashboard lists them again and they run once a save
    // works. Nothing ran, so the next heartbeat keeps the regular interval instead of hurrying
    // into the same failure.
    executed = before_selection;
    co_return false;
  }
  // One after another in listed order; a go-on-air holds back those behind it until it is answered
  // or times out.
  for (const auto& c : fresh) co_await execute(c);
  co_return !fresh.empty();
}

asio::awaitable<void> Runner::execute(const Command& command) {
  // Read anew for each command, since the mode can change during the request or an earlier
  // command. An ignored command keeps its recorded id and is not tried again.
  const auto snapshot = device_->snapshot();
  if (snapshot.mode != api::Mode::Standalone) {
    log::with(log::Level::warn, kTarget,
              "cloud link: dashboard command ignored: not in standalone mode",
              {{"id", logged(command.id)}, {"kind", logged(command.type)}});
    co_return;
  }
  if (command.type == "stop") {
    log::with(log::Level::warn, kTarget, "cloud link: stop requested from the dashboard",
              {{"id", logged(command.id)}});
    device_->local_stop();
    co_return;
  }
  if (command.type != "go_on_air") {
    log::with(log::Level::warn, kTarget, "cloud link: unknown dashboard command ignored",
              {{"id", logged(command.id)}, {"kind", logged(command.type)}});
    co_return;
  }
  log::with(log::Level::info, kTarget, "cloud link: go on air requested from the dashboard",
            {{"id", logged(command.id)}});
  const auto outcome = co_await go_on_air_within(config_.go_on_air_timeout);
  if (!outcome) {
    log::with(log::Level::warn, kTarget, "cloud link: go on air from the dashboard timed out",
              {{"id", logged(command.id)}});
  } else if (const auto refusal = refusal_of(*outcome)) {
    log::with(
        log::Level::warn, kTarget,
        fmt::format("cloud link: go on air from the dashboard refused: {}", log::escape(*refusal)),
        {{"id", logged(command.id)}});
  }
}

// Returns nothing when the limit passes or the task cannot be spawned; otherwise the answer, which
// may itself be an error.
asio::awaitable<std::optional<GoOnAirAnswer>> Runner::go_on_air_within(Duration limit) {
  auto wait = std::make_shared<GoOnAirWait>();
  const auto deadline = timer_->now() + limit;
  // The engine's flow runs on its own pool; giving up here leaves it running.
  if (!rt().spawn(GoOnAirWait::deliver(wait, device_->go_on_air(rt())))) co_return std::nullopt;
  for (;;) {
    // The result is looked at before the clock, so an answer that arrives together with the
    // deadline still counts. The sleep ends on either event, hence the loop.
    if (auto result = wait->take()) co_return result;
    if (timer_->now() >= deadline) co_return std::nullopt;
    (void)co_await timer_->sleep_until(deadline, wait->done);
  }
}

}  // namespace korvale::cloud
