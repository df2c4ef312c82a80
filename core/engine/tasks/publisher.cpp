#include "core/engine/tasks/publisher.hpp"
#include "core/engine/kernel/snapshot.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/engine/kernel/core.hpp"
#include "core/json/json.hpp"
#include "core/persist/atomic_write.hpp"

namespace korvale::engine {

namespace {

using Clock = std::chrono::steady_clock;

// The hand-over in which this device takes (or gives up) the air, released by the other side
// and not yet acknowledged: the acknowledgement is due once a sink connects.
bool take_ack_pending(const role::RoleState& role_state) {
  const auto& transition = role_state.transition;
  if (!transition || role_state.transition_ack) return false;
  const auto part = transition->your_part;
  return transition->state == api::TransitionState::Released &&
         (part == api::TransitionPart::Release || part == api::TransitionPart::Take);
}

}  // namespace

// It sleeps until a mark rings its bell, and wakes on a timer only while something is due at a
// known time (a failed save's retry, a changed snapshot that "snapshot.json" does not hold yet);
// turns are at least a publisher period apart. Whatever may wait (the rebuild under the locks, a
// state save, the file) runs on the blocking pool, so the engine's workers never do.
asio::awaitable<void> SnapshotPublisher::run(std::shared_ptr<SnapshotPublisher> self,
                                             std::shared_ptr<Core> core) {
  const RuntimeHandle handle = *core->handle();
  const Timing timing = core->timing();
  Notify& bell = core->bells().publisher;
  // The first turn comes one period after the start (which published already) and looks at the
  // file at once.
  auto last_turn = Clock::now();
  auto last_written = Clock::now() - timing.snapshot_file_period;
  bool file_stale = true;  // a snapshot was published that the file may not hold
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!core->stopping()) {
    if (const auto next = last_turn + timing.publisher_period; Clock::now() < next) {
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
      if (core->stopping()) break;
    }
    last_turn = Clock::now();
    if (core->signals()->take_dirty()) {
      auto rebuild = [core] { refresh(*core); };
      co_await handle.run_blocking(rebuild);
      file_stale = true;
    }
    // A failed save is shown and logged by the save itself; here it is only tried again.
    if (persist_due(*core, Clock::now()))
      (void)co_await handle.run_blocking(core_step<&persist>, core);
    // "snapshot.json" belongs to the engine that runs.
    if (!core->passive() && file_stale &&
        Clock::now() - last_written >= timing.snapshot_file_period) {
      file_stale = false;
      if (auto text = self->file_text(*core)) {
        auto write = [self, core, text = std::move(*text)] {
          return self->write_file(*core, text);
        };
        file_stale = !co_await handle.run_blocking(write);
      }
      // The period counts from the write itself: one held up on a busy pool must not bring
      // the next one closer than a period.
      last_written = Clock::now();
    }
    // The wait: for the next mark, or for the earliest thing due.
    std::optional<Clock::time_point> due;
    if (!core->passive() && file_stale) due = last_written + timing.snapshot_file_period;
    if (const auto failed = core->with_state([](const State& s) { return s.persist_failed_at; })) {
      const Clock::time_point retry = *failed + timing.persist_retry;
      if (!due || retry < *due) due = retry;
    }
    const auto woke =
        due ? co_await bell.sleep_or_wake(std::max(*due - Clock::now(), Clock::duration::zero()))
            : co_await bell.wait();
    if (woke == runtime::Wakeup::stop) break;
  }
}

void SnapshotPublisher::refresh(Core& core) {
  auto snap = build_snapshot(core, false);
  // Shutdown's publish is the last one: a rebuild that overlapped it is dropped.
  if (core.stopping()) return;
  core.snapshots().send(std::move(snap));
  nudge_take_ack(core);
}

void SnapshotPublisher::nudge_take_ack(Core& core) {
  core.with_state([&](State& s) {
    if (s.take_ack_nudged || !take_ack_pending(s.persisted.role_state)) return;
    bool connected = false;
    {
      const auto& sinks = core.sinks();
      auto guard = util::lock(sinks.mutex());
      connected = std::ranges::any_of(sinks.senders(),
                                      [](const SinkPtr& sink) { return sink->is_connected(); });
    }
    if (!connected) return;
    // Once per start of the sinks: the heartbeat reports the acknowledgement right away.
    s.take_ack_nudged = true;
    core.wake()->notify();
  });
}

std::optional<std::string> SnapshotPublisher::file_text(const Core& core) {
  // The published snapshot is immutable: it is serialised without holding the channel.
  const auto published = core.snapshots().borrow();
  std::string text = json::to_text(*published);
  auto guard = util::lock(mutex_);
  if (text == text_) return std::nullopt;
  return text;
}

bool SnapshotPublisher::write_file(const Core& core, const std::string& text) {
  auto guard = util::lock(mutex_);
  // Shutdown removes the file under this lock once `stopping` is set: nothing may bring it back.
  if (core.stopping()) return true;
  // Not flushed: a reader wants the latest state while the engine runs, and a crash leaves the
  // old file or the new one, never a mix. A failure is tried again at the next check.
  if (!persist::atomic_write(core.options().data_dir / kSnapshotFileName, text, false)) {
    return false;
  }
  text_ = text;
  return true;
}

void SnapshotPublisher::remove_file(const Core& core) {
  auto guard = util::lock(mutex_);
  std::error_code ignored;
  std::filesystem::remove(core.options().data_dir / kSnapshotFileName, ignored);
}

}  // namespace korvale::engine
