#include "core/audio/engine_shared.hpp"

#include <utility>

#include "core/util/lock.hpp"

namespace korvale::audio {

EngineShared::EngineShared(std::shared_ptr<api::Signals> signals,
                           std::optional<std::string> start_input)
    : signals_(signals),
      input_(std::move(signals), api::InputStatus{.device = std::move(start_input),
                                                  .state = api::InputState::Opening}) {}

void EngineShared::set_input(std::optional<std::string> device, api::InputState state,
                             std::optional<std::string> error) {
  input_.set(std::move(device), state, std::move(error));
}

void EngineShared::push_switch(SwitchOutcome outcome) {
  {
    auto held = util::lock(switches_mutex_);
    switches_.push_back(std::move(outcome));
  }
  signals_->mark_dirty();
}

std::vector<SwitchOutcome> EngineShared::take_switches() {
  auto held = util::lock(switches_mutex_);
  return std::exchange(switches_, {});
}

void EngineShared::set_summary(const api::Levels& levels) {
  auto held = util::lock(summary_mutex_);
  summary_ = levels;
}

api::Levels EngineShared::summary() const {
  auto held = util::lock(summary_mutex_);
  return summary_;
}

}  // namespace korvale::audio
