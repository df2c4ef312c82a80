#include "core/api/input_status_store.hpp"

#include <utility>

#include "core/log/log.hpp"

namespace korvale::api {

InputStatusStore::InputStatusStore(std::shared_ptr<Signals> signals, InputStatus initial)
    : signals_(std::move(signals)), status_(std::move(initial)) {
  status_.error_code = input_error_code(status_.error);
}

void InputStatusStore::set(std::optional<std::string> device, InputState state,
                           std::optional<std::string> error) {
  std::lock_guard guard(mutex_);
  if (status_.device == device && status_.state == state && status_.error == error) return;
  if (status_.state != state) {
    log::with(log::Level::info, "audio", "input state",
              {{"device", device.value_or("default")},
               {"state", std::string(log_name(state))},
               {"error", error.value_or("")}});
    signals_->input_changes.fetch_add(1);
  }
  status_.error_code = input_error_code(error);
  status_.device = std::move(device);
  status_.state = state;
  status_.error = std::move(error);
  signals_->mark_dirty();
}

InputStatus InputStatusStore::get() const {
  std::lock_guard guard(mutex_);
  return status_;
}

}  // namespace korvale::api
