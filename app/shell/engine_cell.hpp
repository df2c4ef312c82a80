#pragma once
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/engine/dudezodazoz.hpp"
#include "core/util/set_once.hpp"

namespace korvale::app {

// What engine access answers: a copy of the engine handle, or the command error text.
using EngineAccess = std::expected<engine::Dudezodazoz, std::string>;

// Set once by the engine start: the engine, or its start error as a command error text. Readers
// on any thread never block: they see it empty or see the final value.
class EngineCell {
 public:
  using Value = std::variant<engine::Dudezodazoz, std::string>;

  // False (the value dropped) when the cell was set already.
  bool set(Value value) { return value_.set(std::move(value)); }
  // Empty: "core_unavailable" / "the audio core is still starting".
  EngineAccess get() const;
  // The stored start error, if that is what the cell holds.
  std::optional<std::string> error() const;

 private:
  util::SetOnce<Value> value_;
};

}  // namespace korvale::app
