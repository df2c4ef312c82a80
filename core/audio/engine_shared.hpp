#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/input_status_store.hpp"
#include "core/api/levels.hpp"
#include "core/api/signals.hpp"
#include "core/audio/error.hpp"
#include "core/util/mutex.hpp"

namespace korvale::audio {

// The result of one SetInput, queued for the engine.
struct SwitchOutcome {
  std::optional<std::string> device;  // the input the processing thread keeps after the command
  std::optional<std::string> error;   // none when the switch succeeded or was not needed
  bool save = false;                  // store `device` as the chosen input

  bool operator==(const SwitchOutcome&) const = default;
};

// What the processing thread publishes for the engine: the input status, the switch outcomes
// and the once-a-second summary levels. Each part has its own mutex, held only for a copy or an
// append; the processing thread never holds two. Any thread.
class EngineShared {
 public:
  EngineShared(std::shared_ptr<api::Signals> signals, std::optional<std::string> start_input);

  // Records the input status, the error's code chosen by its kind (an unchanged status marks
  // nothing).
  void set_input(std::optional<std::string> device, api::InputState state,
                 std::optional<Error> error);
  api::InputStatus input() const { return input_.get(); }

  // Queues an outcome and marks the snapshot dirty so that the engine applies it.
  void push_switch(SwitchOutcome outcome);
  std::vector<SwitchOutcome> take_switches();

  void set_summary(const api::Levels& levels);
  api::Levels summary() const;

  api::Signals& signals() { return *signals_; }

 private:
  std::shared_ptr<api::Signals> signals_;
  api::InputStatusStore input_;
  mutable util::Mutex switches_mutex_;
  std::vector<SwitchOutcome> switches_ GUARDED_BY(switches_mutex_);
  mutable util::Mutex summary_mutex_;
  api::Levels summary_ GUARDED_BY(summary_mutex_);
};

}  // namespace korvale::audio
