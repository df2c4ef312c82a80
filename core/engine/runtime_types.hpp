#pragma once
#include <memory>

#include "core/api/snapshot.hpp"

// The pieces of the runtime kit that the engine holds. Only named here, so that the engine's
// records do not depend on how the kit is built.
namespace korvale::runtime {
class Runtime;
class Notify;
template <class T>
class Watch;
}  // namespace korvale::runtime

namespace korvale::engine {

// The engine runtime: the "korvale-core" workers and the pool for blocking work. The handle
// spawns every engine task; a spawn after the runtime was shut down fails at once.
using RuntimeHandle = std::shared_ptr<runtime::Runtime>;

// One stored permit and a sticky stop: the wake and stop notifications.
using Notify = runtime::Notify;

// The latest published snapshot: sent only when it differs, read by any number of receivers.
using SnapshotChannel = runtime::Watch<api::Snapshot>;

}  // namespace korvale::engine
