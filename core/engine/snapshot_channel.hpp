#pragma once
#include "core/api/snapshot.hpp"
#include "core/runtime/watch.hpp"

namespace korvale::engine {

// The sending end of the latest published snapshot: sent only when it differs, read by any
// number of receivers.
using SnapshotChannel = runtime::WatchSender<api::Snapshot>;
using SnapshotReceiver = runtime::WatchReceiver<api::Snapshot>;

}  // namespace korvale::engine
