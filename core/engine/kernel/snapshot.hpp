#pragma once
#include <cstddef>
#include <string_view>

#include "core/api/snapshot.hpp"
#include "core/engine/kernel/state.hpp"

namespace korvale::engine {

class Core;

// Written by the publisher for other processes, removed at shutdown.
inline constexpr std::string_view kSnapshotFileName = "snapshot.json";
// The snapshot is written by this program; a larger file at its place is not one of ours.
inline constexpr std::size_t kMaxSnapshotFileBytes = 4 * 1024 * 1024;

// The whole visible state; `live` reads the senders' live byte counters. Publishes nothing.
api::Snapshot build_snapshot(const Core& core, bool live);
// The part of build_snapshot that reads the engine state: called with the state lock held,
// takes the sinks lock and each sender's status lock inside it. Apart so that the time the state
// lock is held for a snapshot can be measured alone.
void fill_snapshot(const Core& core, const State& state, api::Snapshot& snap, bool live);
// Builds without live counters and sends the snapshot when it differs from the published one.
void publish_snapshot(Core& core);

}  // namespace korvale::engine
