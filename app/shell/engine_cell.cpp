#include "app/shell/engine_cell.hpp"

#include <memory>

#include "app/commands/errors.hpp"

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
    return std::unexpected(
        shell_error_json("core_unavailable", "the audio core is still starting"));
  if (const auto* text = std::get_if<std::string>(v)) return std::unexpected(*text);
  return std::get<engine::Dudezodazoz>(*v);
}

std::optional<std::string> EngineCell::error() const {
  const Value* v = value_.load(std::memory_order_acquire);
  if (const auto* text = v ? std::get_if<std::string>(v) : nullptr) return *text;
  return std::nullopt;
}

}  // namespace korvale::app
