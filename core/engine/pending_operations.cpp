// The engine operations of the facade whose flows this build does not have yet. Each answers
// `other` naming the operation, or "the engine has stopped" once the engine is stopping.
#include <fmt/format.h>

#include "core/engine/core.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

using api::CoreError;

CoreError Core::not_built(std::string_view operation) const {
  if (stopping()) return stopped_error();
  return CoreError(CoreError::Code::Other,
                   fmt::format("{} is not available in this build", operation));
}

void Core::log_not_built(std::string_view operation) const {
  if (stopping()) return;
  log::warn("core", "{} is not available in this build", operation);
}

asio::awaitable<std::expected<void, CoreError>> Core::set_channel(std::shared_ptr<Core> self,
                                                                  std::string) {
  co_return std::unexpected(self->not_built("channel change"));
}

asio::awaitable<std::expected<void, CoreError>> Core::set_gain_db(std::shared_ptr<Core> self,
                                                                  float) {
  co_return std::unexpected(self->not_built("gain change"));
}

asio::awaitable<std::expected<void, CoreError>> Core::set_input_device(std::shared_ptr<Core> self,
                                                                       std::optional<std::string>) {
  co_return std::unexpected(self->not_built("input change"));
}

std::expected<void, CoreError> Core::set_loudness(bool, float) {
  return std::unexpected(not_built("loudness change"));
}

void Core::set_manual_title(std::optional<std::string>) { log_not_built("manual title"); }

void Core::set_nowplaying_file(std::optional<std::filesystem::path>) {
  log_not_built("now-playing file");
}

// Without the input cache every call lists afresh.
std::vector<api::InputDeviceInfo> Core::list_input_devices(bool) {
  return enumerator_->enumerate(options_.dev_inputs, true);
}

void Core::pin_input_device(std::optional<std::string>) { log_not_built("input pin"); }

}  // namespace korvale::engine
