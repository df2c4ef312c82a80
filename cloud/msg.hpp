#pragma once
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <utility>

#include "cloud/cloud_error.hpp"
#include "cloud/cloud_status.hpp"
#include "core/runtime/completion.hpp"

namespace korvale::cloud {

// The answer to a window request: the status after it was handled, or the link's error.
using MsgAnswer = std::expected<CloudStatus, CloudError>;

// A window request to the link, with the one-shot reply it is answered on. Moved through the
// request queue to the link's thread; the reply may be answered from any thread.
struct Msg {
  enum class Kind : std::uint8_t { LinkStart, LinkCancel, Unlink };

  Kind kind;
  runtime::Promise<MsgAnswer> reply;

  // The request and the asker's end of its reply.
  static std::pair<Msg, runtime::Completion<MsgAnswer>> make(Kind kind);
  // Waits for the answer; a request dropped unanswered (the link ended) is `stopped`.
  static asio::awaitable<MsgAnswer> answer(runtime::Completion<MsgAnswer> reply);
};

}  // namespace korvale::cloud
