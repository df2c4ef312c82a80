#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/engine/core.hpp"
#include "core/json/json.hpp"
#include "core/persist/atomic_write.hpp"

namespace korvale::engine {

using Clock = std::chrono::steady_clock;

// One task for every engine, passive ones too. It sleeps until a mark rings its bell, and wakes
// on a timer only while something is due at a known time (a failed save's retry, a changed
// snapshot that "snapshot.json" does not hold yet); turns are at least a publisher period apart.
// Whatever may wait (the rebuild under the locks, a state save, the file) runs on the blocking
// pool, so the engine's workers never do.
asio::awaitable<void> Core::publisher_loop(std::shared_ptr<Core> self) {
  const RuntimeHandle handle = *self->handle_;
  const Timing timing = self->timing_;
  Notify& bell = self->bells_->publisher;
  // The first turn comes one period after the start (which published already) and looks at the
  // file at once.
  auto last_turn = Clock::now();
  auto last_written = Clock::now() - timing.snapshot_file_period;
  bool file_stale = true;  // a snapshot was published that the file may not hold
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!self->stopping()) {
    if (const auto next = last_turn + timing.publisher_period; Clock::now() < next) {
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
      if (self->stopping()) break;
    }
    last_turn = Clock::now();
    if (self->signals_->take_dirty()) {
      co_await handle.run_blocking(&Core::refresh_snapshot, self);
      file_stale = true;
    }
    // A failed save is shown and logged by the save itself; here it is only tried again.
    if (self->persist_due(Clock::now())) (void)co_await handle.run_blocking(&Core::persist, self);
    // "snapshot.json" belongs to the engine that runs.
    if (!self->passive_ && file_stale &&
        Clock::now() - last_written >= timing.snapshot_file_period) {
      file_stale = false;
      if (auto text = self->snapshot_file_text()) {
        file_stale =
            !co_await handle.run_blocking(&Core::write_snapshot_file, self, std::move(*text));
      }
      // The period counts from the write itself: one held up on a busy pool must not bring
      // the next one closer than a period.
      last_written = Clock::now();
    }
    // The wait: for the next mark, or for the earliest thing due.
    std::optional<Clock::time_point> due;
    if (!self->passive_ && file_stale) due = last_written + timing.snapshot_file_period;
    if (const auto failed = self->with_state([](const State& s) { return s.persist_failed_at; })) {
      const Clock::time_point retry = *failed + timing.persist_retry;
      if (!due || retry < *due) due = retry;
    }
    const auto woke =
        due ? co_await bell.sleep_or_wake(std::max(*due - Clock::now(), Clock::duration::zero()))
            : co_await bell.wait();
    if (woke == runtime::Wakeup::stop) break;
  }
}

void Core::refresh_snapshot() {
  apply_input_outcomes();
  auto snap = build_snapshot(false);
  // Shutdown's publish is the last one: a rebuild that overlapped it is dropped.
  if (stopping()) return;
  snapshot_tx_->send(std::move(snap));
  nudge_take_ack();
}

std::optional<std::string> Core::snapshot_file_text() {
  // The published snapshot is immutable: it is serialised without holding the channel.
  const auto published = snapshot_tx_->borrow();
  std::string text = json::to_text(*published);
  auto guard = util::lock(snapshot_file_mutex_);
  if (text == snapshot_text_) return std::nullopt;
  return text;
}

bool Core::write_snapshot_file(const std::string& text) {
  auto guard = util::lock(snapshot_file_mutex_);
  // Shutdown removes the file under this lock once `stopping` is set: nothing may bring it back.
  if (stopping()) return true;
  // Not flushed: a reader wants the latest state while the engine runs, and a crash leaves the
  // old file or the new one, never a mix. A failure is tried again at the next check.
  if (!persist::atomic_write(options_.data_dir / kSnapshotFileName, text, false)) return false;
  snapshot_text_ = text;
  return true;
}

}  // namespace korvale::engine
