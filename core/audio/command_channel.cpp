/*
 * Moves commands from the senders to one receiver through a mutex-guarded deque. Each end marks
 * its departure with a flag in the shared queue, which lets send() refuse and receive() stop
 * waiting. Commands queued before the last sender left are still handed out, because receive()
 * looks at the deque and not at senders_gone.
 */
#include "core/audio/command_channel.hpp"

#include "core/util/lock.hpp"

namespace korvale::audio {

detail::SenderToken::~SenderToken() {
  {
    auto held = util::lock(queue->mutex);
    queue->senders_gone = true;
  }
  // Wakes a receiver blocked in receive(), which would otherwise sleep out its full wait.
  queue->ready.notify_all();
}

bool CommandSender::send(EngineCmd command) const {
  detail::CommandQueue& q = *token_->queue;
  {
    auto held = util::lock(q.mutex);
    if (q.receiver_gone) return false;
    q.commands.push_back(std::move(command));
  }
  q.ready.notify_one();
  return true;
}

CommandReceiver::~CommandReceiver() {
  // A moved-from receiver holds a null queue and must not close the channel it gave away.
  if (!queue_) return;
  std::deque<EngineCmd> left;
  {
    auto held = util::lock(queue_->mutex);
    queue_->receiver_gone = true;
    left.swap(queue_->commands);
  }
  // Dropped outside the lock: an output group's encoder is closed here.
}

std::optional<EngineCmd> CommandReceiver::receive(std::chrono::nanoseconds wait) {
  auto held = util::lock(queue_->mutex);
  if (wait > std::chrono::nanoseconds::zero()) {
    queue_->ready.wait_for(held, wait, [&]() REQUIRES(queue_->mutex) {
      return !queue_->commands.empty() || queue_->senders_gone;
    });
  }
  if (queue_->commands.empty()) return std::nullopt;
  EngineCmd command = std::move(queue_->commands.front());
  queue_->commands.pop_front();
  return command;
}

bool CommandReceiver::disconnected() const {
  auto held = util::lock(queue_->mutex);
  return queue_->senders_gone && queue_->commands.empty();
}

std::pair<CommandSender, CommandReceiver> make_command_channel() {
  auto queue = std::make_shared<detail::CommandQueue>();
  return {CommandSender(std::make_shared<detail::SenderToken>(queue)), CommandReceiver(queue)};
}

}  // namespace korvale::audio
