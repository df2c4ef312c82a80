#pragma once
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
