#pragma once
#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

#include <expected>
#include <string>

#include "core/engine/tasks/metadata_http.hpp"

namespace korvale::engine {

class Core;

// The stream title: resolved from the manual title, the now-playing file and the programme on
// every marked change (and four times a second while a file is watched), and sent to every
// connected sender's server, once per title and connection, one push at a time per sender.
class TitleTask {
 public:
  explicit TitleTask(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  // The task itself; ends on the stop notification or when it sees `stopping`.
  static asio::awaitable<void> run(std::shared_ptr<Core> core);

  // Resolves the title again (the now-playing file polled under the watcher's own lock, never
  // the state lock); true when the title or its source changed. May read a file: from a task
  // only inside a blocking section while a watcher is set.
  static bool refresh(Core& core);

 private:
  // The push pass: under the state lock and the sinks lock, starts a push task for every
  // connected sender whose connection has not had the current title yet, that has no push on
  // its way and whose back-off is over. Waits for nothing.
  static void push_pass(const std::shared_ptr<TitleTask>& self);
  // One title update: its request, then the failure's rollback and back-off. Detached.
  static asio::awaitable<void> push_task(std::shared_ptr<TitleTask> self, MetadataPush push);
  // Blocking: the request of one push with the metadata client.
  static std::expected<void, std::string> send_push(std::shared_ptr<Core> core,
                                                    const MetadataPush& push);
  // A push pass is due: the title generation moves and the title task wakes.
  void ring();

  std::shared_ptr<Core> core_;
  // Raised when the title changes or a failed metadata push may be retried.
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace korvale::engine
