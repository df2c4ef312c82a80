#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "core/audio/engine_cmd.hpp"
#include "core/util/mutex.hpp"

namespace korvale::audio {

namespace detail {
struct CommandQueue {
  util::Mutex mutex;
  std::condition_variable_any ready;
  std::deque<EngineCmd> commands GUARDED_BY(mutex);
  bool senders_gone GUARDED_BY(mutex) = false;
  bool receiver_gone GUARDED_BY(mutex) = false;
};
// Closes the queue for the receiver once the last copy of the sending end is gone.
struct SenderToken {
  explicit SenderToken(std::shared_ptr<CommandQueue> q) : queue(std::move(q)) {}
  SenderToken(const SenderToken&) = delete;
  SenderToken& operator=(const SenderToken&) = delete;
  ~SenderToken();
  std::shared_ptr<CommandQueue> queue;
};
}  // namespace detail

// Sending end of the processing thread's unbounded command queue. Cheap to copy; any thread;
// send() never waits for the processing thread.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::SenderToken> token) : token_(std::move(token)) {}
  // False when the receiving end is gone; the command is then dropped here.
  bool send(EngineCmd command) const;

 private:
  std::shared_ptr<detail::SenderToken> token_;
};

// Receiving end; the processing thread only. Dropping it makes every later send fail.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue)
      : queue_(std::move(queue)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  ~CommandReceiver();

  // The next command, waiting at most `wait`; none when the wait ended without one.
  std::optional<EngineCmd> receive(std::chrono::nanoseconds wait);
  // True once every sending end is gone and nothing is left to receive.
  bool disconnected() const;

 private:
  std::shared_ptr<detail::CommandQueue> queue_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel();

}  // namespace korvale::audio
