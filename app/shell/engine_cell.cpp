#include "app/shell/engine_cell.hpp"

#include "app/commands/errors.hpp"

namespace korvale::app {

EngineAccess EngineCell::get() const {
  const Value* v = value_.get();
  if (!v)
    return std::unexpected(
        shell_error_json("core_unavailable", "the audio core is still starting"));
  if (const auto* text = std::get_if<std::string>(v)) return std::unexpected(*text);
  return std::get<engine::Dudezodazoz>(*v);
}

std::optional<std::string> EngineCell::error() const {
  const Value* v = value_.get();
  if (const auto* text = v ? std::get_if<std::string>(v) : nullptr) return *text;
  return std::nullopt;
}

}  // namespace korvale::app
