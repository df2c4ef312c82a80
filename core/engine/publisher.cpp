#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/engine/core.hpp"
#include "core/json/json.hpp"
#include "core/persist/atomic_write.hpp"

namespace korvale::engine {

using Clock = std::chrono::steady_clock;

// One task for every engine, passive ones too. Each turn costs one flag test unless something
// changed; whatever may wait (the rebuild under the locks, a state save, the file) runs on the
// blocking pool, so the engine's workers never do.
asio::awaitable<void> Core::publisher_loop(std::shared_ptr<Core> self) {
  const RuntimeHandle handle = *self->handle_;
  const Timing timing = self->timing_;
  // In the past, so that the first turn looks at the file at once.
  auto last_written = Clock::now() - timing.snapshot_file_period;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!self->stopping()) {
    timer.expires_after(timing.publisher_period);
    co_await timer.async_wait(asio::use_awaitable);
    if (self->stopping()) break;
    if (self->signals_->take_dirty()) co_await handle.run_blocking(&Core::refresh_snapshot, self);
    // A failed save is shown and logged by the save itself; here it is only tried again.
    if (self->persist_due(Clock::now())) (void)co_await handle.run_blocking(&Core::persist, self);
    if (self->passive_) continue;  // "snapshot.json" belongs to the engine that runs
    const auto now = Clock::now();
    if (now - last_written < timing.snapshot_file_period) continue;
    last_written = now;
    if (auto text = self->snapshot_file_text()) {
      co_await handle.run_blocking(&Core::write_snapshot_file, self, std::move(*text));
    }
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

void Core::write_snapshot_file(const std::string& text) {
  auto guard = util::lock(snapshot_file_mutex_);
  // Shutdown removes the file under this lock once `stopping` is set: nothing may bring it back.
  if (stopping()) return;
  // Not flushed: a reader wants the latest state while the engine runs, and a crash leaves the
  // old file or the new one, never a mix. A failure is tried again at the next check.
  if (persist::atomic_write(options_.data_dir / kSnapshotFileName, text, false)) {
    snapshot_text_ = text;
  }
}

}  // namespace korvale::engine
