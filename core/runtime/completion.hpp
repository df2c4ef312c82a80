#pragma once
#include <asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime/detail/answer_slot.hpp"
#include "core/runtime/detail/park.hpp"
#include "core/runtime/task_failure.hpp"

namespace korvale::runtime {

// The answer of one spawned body. The body's guard always answers, with the body's value or with
// a TaskFailure (the body threw, the runtime stopped before it finished, or the task was
// destroyed unfinished), so no wait hangs. Dropping the Completion or giving up a wait never
// cancels the body. One consumer: the first wait that gets the answer takes it; a later one gets
// kAnswerTaken. Move-only; use from one thread at a time.
template <class T>
class Completion {
 public:
  using Answer = std::expected<T, TaskFailure>;

  // Made by make_task.
  explicit Completion(std::shared_ptr<detail::AnswerSlot<T>> slot) : slot_(std::move(slot)) {}

  bool ready() const { return slot_->ready(); }
  // Resumes on the awaiting coroutine's own runtime.
  asio::awaitable<Answer> wait() { return wait_on(slot_); }
  // Blocking forms: never on a worker of the runtime that runs the body.
  Answer wait_blocking() {
    for (;;) {
      if (auto answer = slot_->try_take()) return std::move(*answer);
      auto waiter = std::make_shared<detail::ThreadWaiter>();
      slot_->add_waiter(waiter);
      waiter->wait();
    }
  }
  // Nothing when the time ran out first; the answer then stays for a later wait.
  std::optional<Answer> wait_blocking_for(std::chrono::nanoseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto answer = slot_->try_take()) return answer;
      auto waiter = std::make_shared<detail::ThreadWaiter>();
      slot_->add_waiter(waiter);
      if (waiter->wait_until(deadline) == detail::Signal::timer) return slot_->try_take();
    }
  }

 private:
  static asio::awaitable<Answer> wait_on(std::shared_ptr<detail::AnswerSlot<T>> slot) {
    for (;;) {
      if (auto answer = slot->try_take()) co_return std::move(*answer);
      auto arm = [slot](std::shared_ptr<detail::Resumer<detail::Signal>> w) {
        slot->add_waiter(std::move(w));
      };
      co_await detail::park<detail::Signal>(std::move(arm));
    }
  }

  std::shared_ptr<detail::AnswerSlot<T>> slot_;
};

// The answering end of a Completion that no task drives: a one-shot reply. The first answer
// counts; dropped unanswered, its Completion answers kTaskDropped, so no wait hangs. Move-only;
// any thread.
template <class T>
class Promise {
 public:
  explicit Promise(std::shared_ptr<detail::AnswerSlot<T>> slot) : guard_(std::move(slot)) {}
  Promise(Promise&&) noexcept = default;

  void answer(T value) {
    if (answered_) return;
    answered_ = true;
    guard_.answer(std::move(value));
  }

 private:
  detail::AnswerGuard<T> guard_;
  bool answered_ = false;
};

template <class T>
std::pair<Promise<T>, Completion<T>> make_promise() {
  auto slot = std::make_shared<detail::AnswerSlot<T>>();
  return {Promise<T>(slot), Completion<T>(slot)};
}

// A body made into a task: `run` drives the body and answers `completion`. Spawn `run` on an
// executor (Handle::spawn does) or drop it; a dropped task answers kTaskDropped.
template <class T>
struct Task {
  asio::awaitable<void> run;
  Completion<T> completion;

  static asio::awaitable<void> drive(detail::AnswerGuard<T> guard, asio::awaitable<T> body) {
    std::string failure;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(body);
        guard.answer({});
      } else {
        T value = co_await std::move(body);
        guard.answer(std::move(value));
      }
      co_return;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    detail::log_panic(failure);
    guard.answer(std::unexpected(TaskFailure{panicked(failure)}));
  }
};

// `gate`: the runtime the task will run on, if any (a stop then reads as kTaskStopped).
template <class T>
Task<T> make_task(asio::awaitable<T> body, std::shared_ptr<detail::Gate> gate = nullptr) {
  auto slot = std::make_shared<detail::AnswerSlot<T>>();
  slot->gate = std::move(gate);
  Completion<T> completion(slot);
  return Task<T>{Task<T>::drive(detail::AnswerGuard<T>(std::move(slot)), std::move(body)),
                 std::move(completion)};
}

}  // namespace korvale::runtime
