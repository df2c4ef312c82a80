#pragma once
#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace korvale::app::commands {

// A command's answer: the result's JSON text, or the rejection text.
using Outcome = std::expected<std::string, std::string>;

// The answer to one call of the page: answered exactly once. Move-only; the one holder may
// answer from any thread. A Reply dropped unanswered rejects with shell "other" "the command
// ended without an answer", so that the page never takes a lost call for a success. Texts with
// invalid UTF-8 leave with it replaced.
class Reply {
 public:
  using Deliver = std::move_only_function<void(Outcome)>;

  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  void resolve(std::string json) { answer(std::move(json)); }
  void reject(std::string text) { answer(std::unexpected(std::move(text))); }
  // A second answer is ignored.
  void answer(Outcome outcome);

 private:
  void drop();

  Deliver deliver_;
};

// Runs a job on the thread that owns the view (the GTK main loop); never waits for it.
using Poster = std::function<void(std::move_only_function<void()>)>;

// A Deliver that hands the answer over through `post` and delivers it there.
Reply::Deliver posted(Poster post, Reply::Deliver deliver);

}  // namespace korvale::app::commands
