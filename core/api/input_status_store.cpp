/*
 * Keeps the current input status under a mutex and tells the rest of the program about changes
 * through the shared signals and the log. A call to set compares, stores and marks under the lock,
 * then logs after releasing it.
 */
#include "core/api/input_status_store.hpp"

#include <string>
#include <utility>

#include "core/log/log.hpp"

namespace korvale::api {

InputStatusStore::InputStatusStore(std::shared_ptr<Signals> signals, InputStatus initial)
    : signals_(std::move(signals)), status_(std::move(initial)) {}

void InputStatusStore::set(std::optional<std::string> device, InputState state,
                           std::optional<InputError> error) {
  std::optional<std::string> text;
  std::optional<std::string> code;
  if (error) {
    text = std::move(error->text);
    code = std::string(code_name(error->code));
  }
  struct Line {
    std::string device, state, error;
  };
  std::optional<Line> line;
  {
    util::LockGuard guard(mutex_);
    if (status_.device == device && status_.state == state && status_.error == text &&
        status_.error_code == code) {
      return;
    }
    if (status_.state != state) {
      // Must be built before device and text are moved into the status below. From Lost to Lost
      // with another error, no line is made, but the status is still stored and marked.
      line = Line{device.value_or("default"), std::string(log_name(state)), text.value_or("")};
      signals_->input_changes.fetch_add(1);
    }
    status_.device = std::move(device);
    status_.state = state;
    status_.error = std::move(text);
    status_.error_code = std::move(code);
    signals_->mark_dirty();
  }
  // A receiver of the line may read this store.
  if (line) {
    log::with(log::Level::info, "audio", "input state",
              {{"device", line->device}, {"state", line->state}, {"error", line->error}});
  }
}

InputStatus InputStatusStore::get() const {
  util::LockGuard guard(mutex_);
  // The copy is made before the guard releases the mutex.
  return status_;
}

}  // namespace korvale::api
