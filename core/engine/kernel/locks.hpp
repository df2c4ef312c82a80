#pragma once
#include <string_view>

#include "core/runtime/ordered_mutex.hpp"

namespace korvale::engine {

// The engine's locks. A lock may only be taken while holding locks of the levels above it in
// the chain Action → Persist → State → Sinks → Status. The others stand beside the chain:
// Secrets alone or under Action only; Inhibitor, TaskPool, LockFile and SnapshotFile alone or
// below Action, never around it.
enum class LockLevel {
  Action,   // one decision and its actions at a time; held through shutdown
  Persist,  // one state save at a time
  State,    // the engine state; never across a request, a wait or a sleep
  Sinks,    // the running senders
  Status,   // one sender's status
  Secrets,  // the secret store
  Inhibitor,
  TaskPool,  // the engine runtime while shutdown takes it out
  LockFile,
  SnapshotFile,
};

std::string_view lock_level_name(LockLevel level);
// May `wanted` be taken while `held` is held? Read by OrderedMutex on every lock in checked builds.
bool may_lock_under(LockLevel wanted, LockLevel held);

// Every engine lock has its level in its type; in debug, test and sanitizer builds each lock
// checks the order above, so an order that could deadlock fails deterministically.
template <LockLevel L>
class EngineMutex : public runtime::OrderedMutex<LockLevel> {
 public:
  EngineMutex() : runtime::OrderedMutex<LockLevel>(L) {}
};

using ActionMutex = EngineMutex<LockLevel::Action>;
using PersistMutex = EngineMutex<LockLevel::Persist>;
using StateMutex = EngineMutex<LockLevel::State>;
using SinksMutex = EngineMutex<LockLevel::Sinks>;
using StatusMutex = EngineMutex<LockLevel::Status>;
using SecretsMutex = EngineMutex<LockLevel::Secrets>;
using InhibitorMutex = EngineMutex<LockLevel::Inhibitor>;
using TaskPoolMutex = EngineMutex<LockLevel::TaskPool>;
using LockFileMutex = EngineMutex<LockLevel::LockFile>;
using SnapshotFileMutex = EngineMutex<LockLevel::SnapshotFile>;

}  // namespace korvale::engine
