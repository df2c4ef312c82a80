/*
 * Carries an outcome to the page as text, at most once per Reply. Holding deliver_ means the call
 * is still open; answering, refusing or moving away empties it, and drop() rejects whatever is
 * still open.
 */
#include "app/commands/reply.hpp"

#include "core/json/json.hpp"
#include "core/util/text.hpp"

namespace korvale::app::commands {

std::string Result::json() const {
  json::TextWriter w(json::Layout::compact);
  if (value_) {
    value_->write(w);
  } else {
    w.null();
  }
  return w.take();
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call held so far must be answered before its deliver_ is overwritten, or it would be
    // lost.
    drop();
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() { drop(); }

void Reply::drop() {
  if (deliver_) reject(shell_error("other", "the command ended without an answer"));
}

Answer written(const Outcome& outcome) {
  if (outcome) return outcome->json();
  return std::unexpected(to_json(outcome.error()));
}

void Reply::answer(const Outcome& outcome) {
  if (deliver_) deliver(written(outcome));
}

void Reply::deliver(Answer answer) {
  // Emptied before the call, so an answer made during delivery finds nothing to deliver.
  auto deliver = std::exchange(deliver_, nullptr);
  if (!deliver) return;
  if (answer) {
    answer = util::to_valid_utf8(*answer);
  } else {
    answer = std::unexpected(util::to_valid_utf8(answer.error()));
  }
  deliver(std::move(answer));
}

Reply::Deliver posted(Poster post, Reply::Deliver deliver) {
  // Moves deliver out when it runs, so it serves one answer, which is all a Reply gives it.
  return [post = std::move(post), deliver = std::move(deliver)](Answer answer) mutable {
    post([deliver = std::move(deliver), answer = std::move(answer)]() mutable {
      deliver(std::move(answer));
    });
  };
}

}  // namespace korvale::app::commands
