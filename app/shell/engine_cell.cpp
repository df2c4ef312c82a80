#include "app/shell/engine_cell.hpp"

#include <memory>

namespace korvale::app {

bool EngineCell::set(Value value) {
  auto fresh = std::make_unique<const Value>(std::move(value));
  const Value* expected = nullptr;
  if (!value_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    return false;
  }
  fresh.release();
  return true;
}

EngineAccess EngineCell::get() const {
  const Value* v = value_.load(std::memory_order_acquire);
  if (!v)
    return std::unexpected(shell_error("core_unavailable", "the audio core is still starting"));
  if (const auto* error = std::get_if<CommandError>(v)) return std::unexpected(*error);
  return std::get<engine::Dudezodazoz>(*v);
}

std::optional<CommandError> EngineCell::error() const {
  const Value* v = value_.load(std::memory_order_acquire);
  if (const auto* error = v ? std::get_if<CommandError>(v) : nullptr) return *error;
  return std::nullopt;
}

}  // namespace korvale::app
