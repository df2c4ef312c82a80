#pragma once
#include <expected>

#include "core/api/core_error.hpp"
#include "core/engine/kernel/locks.hpp"
#include "core/engine/kernel/state.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::engine {

class Core;

// One state save at a time, and none after shutdown's.
struct Saves {
  PersistMutex mutex;
  bool ended GUARDED_BY(mutex) = false;  // shutdown's save was the last
};

// Saves the persisted part of the state to "state.json". Any thread; takes the persist lock
// itself and holds the state lock only to copy the state, not while writing. A failure is
// logged (once per run of failures), shown as the `storage` last error and marked for the
// publisher's retry; callers log nothing more and never fail because of it. Once shutdown has
// saved, a save does nothing (a blocking job that outlived the engine must not overwrite the
// file of an engine that took the directory since) and says so at debug.
std::expected<void, api::CoreError> persist(Core& core);
// persist, and with `last` (shutdown's save) the end of the saves.
std::expected<void, api::CoreError> save_state(Core& core, bool last);
// A failed state save is old enough at `now` to be tried again, and the engine is not stopping.
bool persist_due(const Core& core, State::Instant now);
// The publisher's retry: saves again once Timing::persist_retry has passed since the latest
// failed save (not while stopping). True when it tried. Any thread.
bool retry_persist(Core& core, State::Instant now);

}  // namespace korvale::engine
