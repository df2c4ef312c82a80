#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "cloud/msg.hpp"
#include "core/runtime/notify.hpp"

namespace korvale::cloud {

namespace detail {
struct RequestQueueState;
}

// The sending end of the link's unbounded request queue; it never blocks. Shared by every
// handle of one link; the queue closes when the last one goes. Any thread.
class RequestSender {
 public:
  explicit RequestSender(std::shared_ptr<detail::RequestQueueState> state)
      : state_(std::move(state)) {}
  RequestSender(const RequestSender&) = delete;
  RequestSender& operator=(const RequestSender&) = delete;
  ~RequestSender();

  // False when the receiver has gone; the request is dropped then, so its asker reads
  // `stopped`.
  bool send(Msg msg) const;

 private:
  std::shared_ptr<detail::RequestQueueState> state_;
};

// The receiving end, owned by the runner. Dropping it drops every queued request unanswered
// (their askers read `stopped`) and refuses later ones. The link's thread only.
class RequestReceiver {
 public:
  explicit RequestReceiver(std::shared_ptr<detail::RequestQueueState> state)
      : state_(std::move(state)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) = delete;
  ~RequestReceiver();

  std::optional<Msg> try_pop();
  // Every sender gone and nothing left to take.
  bool closed() const;
  // Given a permit by every send and by the last sender going.
  runtime::Notify& wake() const { return *shared_wake(); }
  std::shared_ptr<runtime::Notify> shared_wake() const;

 private:
  std::shared_ptr<detail::RequestQueueState> state_;
};

std::pair<std::shared_ptr<RequestSender>, RequestReceiver> request_queue();

}  // namespace korvale::cloud
