#pragma once
#include <memory>

#include "core/engine/snapshot_channel.hpp"
#include "core/runtime/notify.hpp"
#include "core/runtime/runtime.hpp"

namespace korvale::engine {

// The engine runtime: the "korvale-core" workers and the pool for blocking work. Its handle
// spawns every engine task; a spawn after the runtime was shut down fails at once.
using EngineRuntime = runtime::Runtime;
using RuntimeHandle = runtime::Handle;

// One stored permit and a sticky stop: the wake and stop notifications.
using Notify = runtime::Notify;

}  // namespace korvale::engine
