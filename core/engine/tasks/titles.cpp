#include "core/engine/tasks/titles.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/kernel/core.hpp"
#include "core/log/log.hpp"
#include "core/title/clean_title.hpp"
#include "core/title/resolve.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "title";
using Clock = std::chrono::steady_clock;

// A sender's connection as the push pass tells one from another. The connected-since text
// alone has whole seconds, so a connection lost and made again within one second would look
// like the old one and miss the title: the sender's count of reconnections tells them apart.
std::string connection_text(const Sink& sink, std::string since) {
  return std::move(since) + "#" + std::to_string(sink.status(false).reconnects);
}

MetadataPush push_of(const icecast::SinkSpec& spec, std::string title,
                     State::ConnectionKey connection, std::optional<std::string> previous) {
  const auto& request = spec.request;
  return MetadataPush{.host = request.host,
                      .port = request.port,
                      .tls = request.tls,
                      .dialect = request.dialect,
                      .mount = request.mount,
                      .username = request.username,
                      .password = request.password,
                      .title = std::move(title),
                      .sink_key = spec.key,
                      .target = spec.target,
                      .connection = std::move(connection),
                      .previous = std::move(previous),
                      .charset = spec.kind.has_value()};
}

// The answer is in: the sender may get its next push. A pass that had to leave the sender out
// meanwhile is brought about again.
bool push_answered(State& s, const MetadataPush& push) {
  const auto entry = s.pushes_in_flight.find(push.sink_key);
  if (entry == s.pushes_in_flight.end()) return false;
  const bool deferred = entry->second;
  s.pushes_in_flight.erase(entry);
  return deferred;
}

}  // namespace

asio::awaitable<void> TitleTask::run(std::shared_ptr<Core> core) {
  const auto task = std::make_shared<TitleTask>(core);
  const auto& self = task->core_;
  const RuntimeHandle handle = *self->handle();
  const Timing timing = self->timing();
  Notify& bell = self->bells().title;
  std::optional<std::uint64_t> last_push_key;
  // The first pass comes one period after the start, as every pass of a watched file does.
  asio::steady_timer first(co_await asio::this_coro::executor, timing.title_period);
  co_await first.async_wait(asio::use_awaitable);
  while (!self->stopping()) {
    const bool watching =
        self->with_state([](const State& s) { return s.title.watcher != nullptr; });
    // Only a watcher reads a file: then the refresh leaves the worker to the other tasks.
    bool changed = false;
    if (watching) {
      changed = co_await handle.run_blocking(core_step<&TitleTask::refresh>, self);
    } else {
      changed = refresh(*self);
    }
    if (self->stopping()) break;
    if (changed) {
      self->mark_dirty();
      task->generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    // A new title, the end of a back-off or a sender that (re)connected: a pass is due.
    const std::uint64_t push_key = task->generation_.load(std::memory_order_acquire) +
                                   self->signals()->sink_connects.load(std::memory_order_acquire);
    if (last_push_key != push_key) {
      last_push_key = push_key;
      push_pass(task);
    }
    // Everything else that moves the title (the manual title, the programme, the settings, a
    // sender's connection, a new file) marks a change, which rings: only the file is looked at.
    const auto woke =
        watching ? co_await bell.sleep_or_wake(timing.title_period) : co_await bell.wait();
    if (woke == runtime::Wakeup::stop) break;
  }
}

bool TitleTask::refresh(Core& core) {
  auto watcher = core.with_state([](const State& s) { return s.title.watcher; });
  std::optional<std::string> file_title;
  if (watcher) {
    // The file is looked at without the state lock.
    auto guard = util::lock(watcher->mutex);
    watcher->watcher.poll();
    file_title = watcher->watcher.title();
  }
  auto changed = core.with_state([&](State& s) -> std::optional<title::ResolvedTitle> {
    // Replaced (or set) meanwhile: this poll belongs to a file no longer chosen.
    if (s.title.watcher != watcher) return std::nullopt;
    const auto& config = s.persisted.config;
    const bool fallback = !config || config->metadata.programme_fallback;
    auto resolved = title::resolve(s.persisted.manual_title, file_title, s.programme, fallback);
    if (resolved.title == s.title.current && resolved.source == s.title.source) {
      return std::nullopt;
    }
    s.title.current = resolved.title;
    s.title.source = resolved.source;
    return resolved;
  });
  if (!changed) return false;
  log::with(log::Level::info, kTarget, "title",
            {{"title", changed->title.value_or("")},
             {"source", std::string(api::log_name(changed->source))}});
  return true;
}

void TitleTask::push_pass(const std::shared_ptr<TitleTask>& self) {
  Core& core = *self->core_;
  const auto& senders = core.sinks();
  const auto backoff = core.timing().push_backoff;
  std::vector<MetadataPush> pushes;
  core.with_state([&](State& state) {
    const std::string title = state.title.current.value_or("");
    auto sinks = util::lock(senders.mutex());
    std::vector<std::pair<const Sink*, State::ConnectionKey>> connected;
    for (const auto& sink : senders.senders()) {
      if (auto since = sink->connected_since()) {
        connected.emplace_back(
            sink.get(),
            State::ConnectionKey{sink->spec().key, connection_text(*sink, std::move(*since))});
      }
    }
    // Connections that ended (stopped, lost or made again) forget what they were sent.
    std::erase_if(state.pushed_titles, [&](const auto& entry) {
      return std::ranges::none_of(connected,
                                  [&](const auto& c) { return c.second == entry.first; });
    });
    const auto now = Clock::now();
    for (auto& [sink, key] : connected) {
      const auto sent = state.pushed_titles.find(key);
      if (sent != state.pushed_titles.end() ? sent->second == title : title.empty()) continue;
      // Two requests on their way to one server may arrive in either order, and the older
      // title would stay: this one goes when the push before it has its answer.
      if (const auto busy = state.pushes_in_flight.find(key.first);
          busy != state.pushes_in_flight.end()) {
        busy->second = true;
        continue;
      }
      // A sender whose last push failed waits for the end of its back-off; the failing task
      // raises the title generation then, which brings the pass that retries it.
      const auto failed = state.push_failures.find(key.first);
      if (failed != state.push_failures.end() && now - failed->second < backoff) {
        continue;
      }
      std::optional<std::string> previous;
      if (sent != state.pushed_titles.end())
        previous = std::exchange(sent->second, title);
      else
        state.pushed_titles.emplace(key, title);
      state.pushes_in_flight.emplace(key.first, false);
      pushes.push_back(push_of(sink->spec(), title, std::move(key), std::move(previous)));
    }
  });
  // Nobody waits for a push: a slow server holds up neither this loop nor the other servers.
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    const auto& handle = core.handle();
    if (handle && handle->spawn(push_task(self, pushes[i]))) continue;
    // The runtime is stopping: the pushes that did not start are in flight no more.
    core.with_state([&](State& s) {
      for (std::size_t j = i; j < pushes.size(); ++j) s.pushes_in_flight.erase(pushes[j].sink_key);
    });
    return;
  }
}

std::expected<void, std::string> TitleTask::send_push(std::shared_ptr<Core> core,
                                                      const MetadataPush& push) {
  return push_title(core->metadata_http(), push, core->timing().metadata_request);
}

asio::awaitable<void> TitleTask::push_task(std::shared_ptr<TitleTask> task, MetadataPush push) {
  const std::shared_ptr<Core> self = task->core_;
  const RuntimeHandle handle = *self->handle();
  const auto outcome = co_await handle.run_blocking(&TitleTask::send_push, self, push);
  if (outcome) {
    const bool deferred = self->with_state([&](State& s) {
      s.push_failures.erase(push.sink_key);
      return push_answered(s, push);
    });
    log::with(log::Level::debug, kTarget, "title sent",
              {{"mount", push.mount}, {"target", push.target}});
    if (deferred) task->ring();
    co_return;
  }
  log::with(log::Level::warn, kTarget, outcome.error(),
            {{"mount", push.mount}, {"target", push.target}});
  self->with_state([&](State& s) {
    // What was left out meanwhile waits for the back-off like everything else to this sender.
    (void)push_answered(s, push);
    // A newer push to this connection has taken the entry over meanwhile: it stays.
    const auto entry = s.pushed_titles.find(push.connection);
    if (entry != s.pushed_titles.end() && entry->second == push.title) {
      if (push.previous)
        entry->second = *push.previous;
      else
        s.pushed_titles.erase(entry);
    }
    s.push_failures.insert_or_assign(push.sink_key, Clock::now());
  });
  // A timer, not a sleep: the worker serves the other tasks meanwhile.
  asio::steady_timer backoff(co_await asio::this_coro::executor);
  backoff.expires_after(self->timing().push_backoff);
  co_await backoff.async_wait(asio::use_awaitable);
  if (self->stopping()) co_return;
  task->ring();
}

void TitleTask::ring() {
  generation_.fetch_add(1, std::memory_order_acq_rel);
  core_->bells().title.notify();
}

}  // namespace korvale::engine
