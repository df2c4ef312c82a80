#pragma once
#include <mutex>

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

// Every engine lock has its level in its type, so that a checking mutex can take this alias's
// place without touching its users.
template <LockLevel>
using EngineMutex = std::mutex;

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
