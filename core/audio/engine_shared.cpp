/*
 * Hands state from the processing thread to the engine. Input status and summary levels keep just
 * the latest value, while switch outcomes pile up in order until take_switches() empties the list.
 * Queuing an outcome marks the signals dirty; storing summary levels does not.
 */
#include "core/audio/engine_shared.hpp"

#include <utility>

#include "core/util/lock.hpp"

namespace korvale::audio {

namespace {

// The one place that chooses an input error's status code: by its kind, never by its text.
api::InputErrorCode status_code(ErrorKind kind) {
  // The two kinds that break share the fallback below, which also covers a value outside the enum.
  switch (kind) {
    case ErrorKind::app_not_running:
      return api::InputErrorCode::app_not_running;
    case ErrorKind::access_denied:
      return api::InputErrorCode::capture_permission_denied;
    case ErrorKind::unavailable:
    case ErrorKind::not_found:
      break;
  }
  return api::InputErrorCode::device_unavailable;
}

}  // namespace

// signals_ is declared before input_, so it takes its copy before the parameter is moved from.
EngineShared::EngineShared(std::shared_ptr<api::Signals> signals,
                           std::optional<std::string> start_input)
    : signals_(signals),
      input_(std::move(signals), api::InputStatus{.device = std::move(start_input),
                                                  .state = api::InputState::Opening}) {}

void EngineShared::set_input(std::optional<std::string> device, api::InputState state,
                             std::optional<Error> error) {
  std::optional<api::InputError> shown;
  if (error) shown = api::InputError{std::move(error->text), status_code(error->kind)};
  input_.set(std::move(device), state, std::move(shown));
}

void EngineShared::push_switch(SwitchOutcome outcome) {
  {
    auto held = util::lock(switches_mutex_);
    switches_.push_back(std::move(outcome));
  }
  // Marked after the append, so whoever reacts to the mark finds the outcome already queued.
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
