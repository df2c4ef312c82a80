#pragma once
#include "core/api/signals.hpp"
#include "core/engine/kernel/runtime_types.hpp"

namespace korvale::engine {

// The engine's listener on its change block: every mark wakes the snapshot publisher, the title
// task and the input-switch outcomes, each through a permit of its own, so that none looks for
// changes on a timer. Stopped by shutdown, which ends their waits for good. Any thread.
class ChangeBells final : public api::ChangeListener {
 public:
  void ring() override {
    publisher.notify();
    title.notify();
    inputs.notify();
  }
  void stop() {
    publisher.stop();
    title.stop();
    inputs.stop();
  }

  Notify publisher;
  Notify title;
  Notify inputs;
};

}  // namespace korvale::engine
