/*
 * Creates a request with both ends of its one-shot reply: the promise travels with the request,
 * and the asker keeps the completion and awaits it through `answer`.
 */
#include "cloud/msg.hpp"

namespace korvale::cloud {

std::pair<Msg, runtime::Completion<MsgAnswer>> Msg::make(Kind kind) {
  auto [promise, completion] = runtime::make_promise<MsgAnswer>();
  return {Msg{kind, std::move(promise)}, std::move(completion)};
}

asio::awaitable<MsgAnswer> Msg::answer(runtime::Completion<MsgAnswer> reply) {
  auto answered = co_await reply.wait();
  if (!answered) co_return std::unexpected(CloudError(CloudError::Code::Stopped));
  co_return std::move(*answered);
}

}  // namespace korvale::cloud
