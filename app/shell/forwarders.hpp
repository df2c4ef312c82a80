#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/shell/shell.hpp"

#include "core/engine/dudezodazoz.hpp"

namespace korvale::app {

// The facade's receiver of the meter frames, whichever module defines it.
using LevelsReceiver =
    std::remove_cvref_t<decltype(std::declval<const engine::Dudezodazoz&>().levels())>;

// At most one "levels" event in any such interval.
inline constexpr std::chrono::milliseconds kLevelsInterval{50};

// Hands `deliver(shell, value)` the watch's value at once and then the newest after every
// change, while the shell lives. True when the channel closed, false when the shell went. Holds
// the shell weakly: the pool that runs it belongs to the shell. A task on the shell's pool.
template <class T, class Deliver>
asio::awaitable<bool> forward_watch(std::weak_ptr<Shell> weak, runtime::WatchReceiver<T> values,
                                    Deliver deliver) {
  for (bool first = true;; first = false) {
    if (!first && !(co_await values.changed())) co_return true;
    const auto value = values.borrow_and_update();
    const auto shell = weak.lock();
    if (!shell) co_return false;
    deliver(*shell, *value);
  }
}

// Starts the snapshot and levels forwarders on the task pool when the engine runs; returns at
// once. Any thread.
void spawn_forwarders(const std::shared_ptr<Shell>& shell);

// The two forwarders on their own receivers (the tests feed them channels of their own).
void spawn_snapshot_forwarder(const std::shared_ptr<Shell>& shell,
                              engine::SnapshotReceiver snapshots);
void spawn_levels_forwarder(const std::shared_ptr<Shell>& shell, LevelsReceiver levels);

// Follows the window; when it has just become visible and the engine runs, the latest
// snapshot is sent once. Any thread.
void set_window_visible(Shell& shell, bool visible);

// For a page that has just loaded and missed the earlier events: the stored start error, or the
// latest snapshot while the window is visible. Any thread.
void resend_state(Shell& shell);

}  // namespace korvale::app
