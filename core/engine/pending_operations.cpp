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

}  // namespace korvale::engine
