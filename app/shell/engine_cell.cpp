/*
 * Reads the write-once cell for callers: an unset cell is an error to get() but nullopt to
 * error().
 */
#include "app/shell/engine_cell.hpp"

namespace korvale::app {

EngineAccess EngineCell::get() const {
  const Value* v = value_.get();
  if (!v)
    return std::unexpected(shell_error("core_unavailable", "the audio core is still starting"));
  if (const auto* error = std::get_if<CommandError>(v)) return std::unexpected(*error);
  // With the error alternative returned above, only the engine handle is left.
  return std::get<engine::Dudezodazoz>(*v);
}

std::optional<CommandError> EngineCell::error() const {
  const Value* v = value_.get();
  if (const auto* error = v ? std::get_if<CommandError>(v) : nullptr) return *error;
  return std::nullopt;
}

}  // namespace korvale::app
