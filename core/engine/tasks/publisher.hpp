#pragma once
#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "core/engine/kernel/locks.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::engine {

class Core;

// The snapshot publisher: the one task of every engine, passive ones too. After a mark it
// rebuilds and publishes the snapshot, tries a failed state save again and keeps "snapshot.json"
// in step with what it published. It owns that file: what it last wrote, and its removal at
// shutdown. Any thread.
class SnapshotPublisher {
 public:
  // The task itself; ends on the stop notification or when it sees `stopping`.
  static asio::awaitable<void> run(std::shared_ptr<SnapshotPublisher> self,
                                   std::shared_ptr<Core> core);

  // Shutdown's end of the file, with the engine stopping: no later write brings it back.
  void remove_file(const Core& core);

  // A change was marked: the rebuild and publish, then the hand-over nudge. Blocking.
  static void refresh(Core& core);
  // Wakes the heartbeat once per start of the sinks when a released hand-over awaits this
  // device's acknowledgement and a sink has connected. Takes the state lock, the sinks lock
  // inside it.
  static void nudge_take_ack(Core& core);

 private:
  // The published snapshot's compact JSON when it differs from what "snapshot.json" holds.
  std::optional<std::string> file_text(const Core& core);
  // Blocking: writes "snapshot.json" under the snapshot-file lock, unless the engine stops.
  // False when the write failed (the next look tries again).
  bool write_file(const Core& core, const std::string& text);

  SnapshotFileMutex mutex_;
  std::string text_ GUARDED_BY(mutex_);  // last written to "snapshot.json"
};

}  // namespace korvale::engine
