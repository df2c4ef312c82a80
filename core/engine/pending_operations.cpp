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

// Standalone mode goes on air at once; the cloud flow asks the service first and is not here yet.
asio::awaitable<std::expected<void, CoreError>> Core::go_on_air(std::shared_ptr<Core> self) {
  const bool standalone = self->with_state([](const State& s) { return s.standalone(); });
  if (!standalone) co_return std::unexpected(self->not_built("go on air"));
  if (!self->handle_) co_return std::unexpected(stopped_error());
  co_return co_await self->handle_->run_blocking(&Core::standalone_go_on_air, self);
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

// Without the input cache every call lists afresh.
std::vector<api::InputDeviceInfo> Core::list_input_devices(bool) {
  return enumerator_->enumerate(options_.dev_inputs, true);
}

void Core::pin_input_device(std::optional<std::string>) { log_not_built("input pin"); }

}  // namespace korvale::engine
