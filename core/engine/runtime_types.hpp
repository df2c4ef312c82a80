#pragma once
#include <memory>

#include "core/api/snapshot.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/watch.hpp"

namespace korvale::engine {

// The engine runtime: the "korvale-core" workers and the pool for blocking work. Its handle
// spawns every engine task; a spawn after the runtime was shut down fails at once.
using EngineRuntime = runtime::Runtime;
using RuntimeHandle = runtime::Handle;

// One stored permit and a sticky stop: the wake and stop notifications.
using Notify = runtime::Notify;

// The sending end of the latest published snapshot: sent only when it differs, read by any
// number of receivers.
using SnapshotChannel = runtime::WatchSender<api::Snapshot>;
using SnapshotReceiver = runtime::WatchReceiver<api::Snapshot>;

}  // namespace korvale::engine
