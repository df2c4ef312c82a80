#include "core/engine/kernel/locks.hpp"

namespace korvale::engine {

namespace {

// Position in the chain Action → Persist → State → Sinks → Status; -1 for the locks beside it.
int chain_rank(LockLevel level) {
  switch (level) {
    case LockLevel::Action:
      return 0;
    case LockLevel::Persist:
      return 1;
    case LockLevel::State:
      return 2;
    case LockLevel::Sinks:
      return 3;
    case LockLevel::Status:
      return 4;
    default:
      return -1;
  }
}

}  // namespace

std::string_view lock_level_name(LockLevel level) {
  switch (level) {
    case LockLevel::Action:
      return "action";
    case LockLevel::Persist:
      return "persist";
    case LockLevel::State:
      return "state";
    case LockLevel::Sinks:
      return "sinks";
    case LockLevel::Status:
      return "status";
    case LockLevel::Secrets:
      return "secrets";
    case LockLevel::Inhibitor:
      return "inhibitor";
    case LockLevel::TaskPool:
      return "task pool";
    case LockLevel::LockFile:
      return "lock file";
    case LockLevel::SnapshotFile:
      return "snapshot file";
  }
  return "unknown";
}

bool may_lock_under(LockLevel wanted, LockLevel held) {
  const int w = chain_rank(wanted);
  const int h = chain_rank(held);
  if (w >= 0) return h >= 0 && h < w;
  // The locks beside the chain are taken alone or under the action lock only, and nothing is
  // taken under them.
  return held == LockLevel::Action;
}

}  // namespace korvale::engine
