#pragma once
#include "core/api/signals.hpp"
#include "core/engine/runtime_types.hpp"

namespace korvale::engine {

// The engine's listener on its change block: every mark wakes the snapshot publisher and the
// title task, each through a permit of its own, so that neither looks for changes on a timer.
// Stopped by shutdown, which ends both waits for good. Any thread.
class ChangeBells final : public api::ChangeListener {
 public:
  void ring() override {
    publisher.notify();
    title.notify();
  }
  void stop() {
    publisher.stop();
    title.stop();
  }

  Notify publisher;
  Notify title;
};

}  // namespace korvale::engine
