#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "app/shell/sleeper.hpp"

namespace korvale::app::test {

// A sleeper whose waits end when the test says so (each on a blocking thread of the pool), with
// the waits it was asked for. Any thread.
class FakeSleeper : public std::enable_shared_from_this<FakeSleeper> {
 public:
  Sleeper sleeper(runtime::Handle tasks) {
    return [self = shared_from_this(), tasks](std::chrono::seconds wait) {
      return tasks.run_blocking(wait_on, self, wait);
    };
  }
  std::vector<std::chrono::seconds> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Ends one wait, now or the next one asked for.
  void wake() {
    std::lock_guard lock(mutex_);
    ++wakes_;
    changed_.notify_all();
  }
  // Every wait from now on ends at once.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  static void wait_on(const std::shared_ptr<FakeSleeper>& self, std::chrono::seconds wait) {
    std::unique_lock lock(self->mutex_);
    self->asked_.push_back(wait);
    self->changed_.wait(lock, [&] { return self->stopped_ || self->wakes_ > 0; });
    if (!self->stopped_) --self->wakes_;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::seconds> asked_;
  int wakes_ = 0;
  bool stopped_ = false;
};

}  // namespace korvale::app::test
