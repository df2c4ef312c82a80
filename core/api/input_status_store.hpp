#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/api/input_status.hpp"
#include "core/api/signals.hpp"
#include "core/util/mutex.hpp"

namespace korvale::api {

// The audio engine's current input status, shared with the engine. Any thread; the audio thread
// writes it (outside the capture callback), the engine reads copies.
class InputStatusStore {
 public:
  // Starts at `initial` as it stands: not logged, counted or marked.
  explicit InputStatusStore(std::shared_ptr<Signals> signals, InputStatus initial = {});

  // Stores a new status with the error's text and code. The same device, state and error change
  // nothing; a new state is logged and counted in `input_changes`; any change marks the
  // snapshot dirty.
  void set(std::optional<std::string> device, InputState state, std::optional<InputError> error);
  InputStatus get() const;

 private:
  std::shared_ptr<Signals> signals_;
  mutable util::Mutex mutex_;
  InputStatus status_ GUARDED_BY(mutex_);
};

}  // namespace korvale::api
