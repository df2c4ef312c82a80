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

}  // namespace korvale::engine
