#pragma once
#include <chrono>
#include <memory>

#include "core/engine/kernel/inhibit_backend.hpp"
#include "core/engine/kernel/locks.hpp"
#include "core/inhibit/sleep_inhibitor.hpp"
#include "core/util/lock.hpp"
#include "core/util/thread_annotations.hpp"

namespace korvale::engine {

// The engine's hold on system sleep, behind the inhibitor lock.
class Inhibitor {
 public:
  Inhibitor(std::shared_ptr<InhibitBackend> backend, std::chrono::milliseconds release_wait)
      : inhibitor_(std::move(backend), release_wait) {}

  // Holds off system sleep until release; a second take does nothing.
  void take() {
    auto guard = util::lock(mutex_);
    inhibitor_.acquire();
  }
  // May wait up to the release time for the inhibitor's thread.
  void release() {
    auto guard = util::lock(mutex_);
    inhibitor_.release();
  }

 private:
  InhibitorMutex mutex_;
  inhibit::SleepInhibitor inhibitor_ GUARDED_BY(mutex_);
};

}  // namespace korvale::engine
