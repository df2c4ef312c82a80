#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/detail/park.hpp"
#include "core/runtime/task_failure.hpp"
#include "core/util/mutex.hpp"

// The shared answer of a Completion and the guard that always answers it. Not for use outside
// core/runtime.
namespace korvale::runtime::detail {

template <class T>
struct AnswerSlot {
  using Answer = std::expected<T, TaskFailure>;

  // The first answer counts; a second (the guard after the body's own) is ignored.
  void give(Answer answer) {
    std::vector<std::shared_ptr<Resumer<Signal>>> woken;
    {
      util::LockGuard lock(mutex);
      if (answer_ || taken_) return;
      answer_ = std::move(answer);
      woken.swap(waiters);
    }
    for (auto& w : woken) w->resume(Signal::answered);
  }

  std::optional<Answer> try_take() {
    util::LockGuard lock(mutex);
    return take_locked();
  }

  // Wakes the waiter at once when the answer is there already.
  void add_waiter(std::shared_ptr<Resumer<Signal>> waiter) {
    util::UniqueLock lock(mutex);
    if (answer_ || taken_) {
      lock.unlock();
      waiter->resume(Signal::answered);
      return;
    }
    waiters.push_back(std::move(waiter));
  }

  bool ready() const {
    util::LockGuard lock(mutex);
    return answer_.has_value() || taken_;
  }

  // The runtime the body was handed to; tells a stop from a plain drop.
  std::shared_ptr<Gate> gate;

 private:
  std::optional<Answer> take_locked() REQUIRES(mutex) {
    if (taken_) return Answer(std::unexpect, TaskFailure{std::string(kAnswerTaken)});
    if (!answer_) return std::nullopt;
    taken_ = true;
    return std::exchange(answer_, std::nullopt);
  }

  mutable util::Mutex mutex;
  std::optional<Answer> answer_ GUARDED_BY(mutex);
  bool taken_ GUARDED_BY(mutex) = false;
  std::vector<std::shared_ptr<Resumer<Signal>>> waiters GUARDED_BY(mutex);
};

// Lives in the task's frame as a parameter, so it also goes when a task that never started is
// destroyed; whatever ends the frame without an answer answers a TaskFailure.
template <class T>
class AnswerGuard {
 public:
  explicit AnswerGuard(std::shared_ptr<AnswerSlot<T>> slot) : slot_(std::move(slot)) {}
  AnswerGuard(AnswerGuard&& other) noexcept : slot_(std::move(other.slot_)) {}
  AnswerGuard& operator=(AnswerGuard&&) = delete;
  ~AnswerGuard() {
    if (!slot_) return;
    const bool stopped = slot_->gate && slot_->gate->closed();
    slot_->give(std::unexpected(TaskFailure{std::string(stopped ? kTaskStopped : kTaskDropped)}));
  }

  void answer(typename AnswerSlot<T>::Answer answer) {
    auto slot = std::move(slot_);
    slot->give(std::move(answer));
  }

 private:
  std::shared_ptr<AnswerSlot<T>> slot_;
};

void log_panic(std::string_view what);

}  // namespace korvale::runtime::detail
