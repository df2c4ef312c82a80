#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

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

// The engine runtime's workers.
inline constexpr std::string_view kWorkerName = "korvale-core";
inline constexpr std::size_t kWorkers = 2;

// `core_step<&f>` calls `f(*core, args...)` for a pointer `core`: the form of a flow's blocking
// step for run_blocking, whose bound pointer keeps the engine alive until the step ends.
template <auto F>
inline constexpr auto core_step = [](const auto& core, auto&... args) { return F(*core, args...); };

}  // namespace korvale::engine
