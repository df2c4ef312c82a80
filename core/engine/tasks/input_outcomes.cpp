#include "core/engine/tasks/input_outcomes.hpp"

#include <utility>
#include <vector>

#include "core/engine/kernel/core.hpp"

namespace korvale::engine {

namespace {

using Code = api::CoreError::Code;

// Under the state lock; true when the saved input changed.
bool apply_outcomes(Core& core, const std::vector<audio::SwitchOutcome>& outcomes) {
  return core.with_state([&](State& s) {
    bool changed = false;
    for (const auto& outcome : outcomes) {
      if (outcome.error) {
        s.last_error = api::CoreError(Code::Audio, *outcome.error);
      } else if (s.last_error && s.last_error->code() == Code::Audio) {
        s.last_error.reset();
      }
      // The saved input follows what the processing thread holds, also after a failed switch.
      if (outcome.save && outcome.device != s.persisted.input_device) {
        s.persisted.input_device = outcome.device;
        changed = true;
      }
    }
    return changed;
  });
}

// Blocking when the saved input changed (the state is saved).
void take_in(Core& core, const std::vector<audio::SwitchOutcome>& outcomes) {
  if (apply_outcomes(core, outcomes)) (void)persist(core);
  core.mark_dirty();
}

}  // namespace

// A look at an empty queue is a lock and a swap and stays on the worker; only outcomes, which
// may be saved, go to the blocking pool.
asio::awaitable<void> InputOutcomes::run(std::shared_ptr<Core> core) {
  const RuntimeHandle handle = *core->handle();
  Notify& bell = core->bells().inputs;
  const auto audio = core->audio();
  while (!core->stopping()) {
    auto outcomes = audio->take_switch_outcomes();
    if (!outcomes.empty()) {
      // Named, not a temporary inside the co_await: GCC 12 destroys such a temporary's
      // captures twice.
      auto apply = [core, outcomes = std::move(outcomes)] { take_in(*core, outcomes); };
      co_await handle.run_blocking(apply);
    }
    if (co_await bell.wait() == runtime::Wakeup::stop) break;
  }
}

void InputOutcomes::take(Core& core) {
  const auto& audio = core.audio();
  if (!audio) return;
  const auto outcomes = audio->take_switch_outcomes();
  if (!outcomes.empty()) take_in(core, outcomes);
}

}  // namespace korvale::engine
