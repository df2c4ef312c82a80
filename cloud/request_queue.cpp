/*
 * Connects any number of senders' threads with the one runner through a state that both ends
 * share. The mutex guards the queue and the two flags that say which end has gone; a Notify
 * outside it wakes the receiver after each change it must see.
 */
#include "cloud/request_queue.hpp"

#include "core/util/mutex.hpp"

namespace korvale::cloud {

namespace detail {

struct RequestQueueState {
  util::Mutex mutex;
  std::deque<Msg> queued GUARDED_BY(mutex);
  bool sender_gone GUARDED_BY(mutex) = false;
  bool receiver_gone GUARDED_BY(mutex) = false;
  const std::shared_ptr<runtime::Notify> wake = std::make_shared<runtime::Notify>();
};

}  // namespace detail

RequestSender::~RequestSender() {
  {
    util::LockGuard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->wake->notify();
}

bool RequestSender::send(Msg msg) const {
  {
    util::LockGuard lock(state_->mutex);
    if (state_->receiver_gone) return false;
    state_->queued.push_back(std::move(msg));
  }
  state_->wake->notify();
  return true;
}

RequestReceiver::~RequestReceiver() {
  // A receiver that was moved from has no state left to close.
  if (!state_) return;
  std::deque<Msg> dropped;
  {
    util::LockGuard lock(state_->mutex);
    state_->receiver_gone = true;
    // Swapping empties the queue under the lock, while the flag set with it stops later sends from
    // adding to it.
    dropped.swap(state_->queued);
  }
  // Their replies answer `stopped` as they go, outside the lock.
}

std::optional<Msg> RequestReceiver::try_pop() {
  util::LockGuard lock(state_->mutex);
  if (state_->queued.empty()) return std::nullopt;
  Msg msg = std::move(state_->queued.front());
  state_->queued.pop_front();
  return msg;
}

bool RequestReceiver::closed() const {
  util::LockGuard lock(state_->mutex);
  // Requests queued before the last sender went are still taken first.
  return state_->sender_gone && state_->queued.empty();
}

std::shared_ptr<runtime::Notify> RequestReceiver::shared_wake() const { return state_->wake; }

std::pair<std::shared_ptr<RequestSender>, RequestReceiver> request_queue() {
  auto state = std::make_shared<detail::RequestQueueState>();
  return {std::make_shared<RequestSender>(state), RequestReceiver(state)};
}

}  // namespace korvale::cloud
