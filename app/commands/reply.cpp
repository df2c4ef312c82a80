#include "app/commands/reply.hpp"

#include <memory>

#include "app/commands/errors.hpp"
#include "core/util/text.hpp"

namespace korvale::app::commands {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    drop();
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() { drop(); }

void Reply::drop() {
  if (deliver_) reject(shell_error_json("other", "the command ended without an answer"));
}

void Reply::answer(Outcome outcome) {
  auto deliver = std::exchange(deliver_, nullptr);
  if (!deliver) return;
  if (outcome) {
    outcome = util::to_valid_utf8(*outcome);
  } else {
    outcome = std::unexpected(util::to_valid_utf8(outcome.error()));
  }
  deliver(std::move(outcome));
}

Reply::Deliver posted(Poster post, Reply::Deliver deliver) {
  return [post = std::move(post), deliver = std::move(deliver)](Outcome outcome) mutable {
    post([deliver = std::move(deliver), outcome = std::move(outcome)]() mutable {
      deliver(std::move(outcome));
    });
  };
}

}  // namespace korvale::app::commands
