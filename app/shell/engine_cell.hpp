#pragma once
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "app/base/command_error.hpp"
#include "core/engine/dudezodazoz.hpp"
#include "core/util/set_once.hpp"

namespace korvale::app {

// What engine access answers: a copy of the engine handle, or the command error.
using EngineAccess = std::expected<engine::Dudezodazoz, CommandError>;

// Set once by the engine start: the engine, or its start error as a command error. Readers
// on any thread never block: they see it empty or see the final value.
class EngineCell {
 public:
  using Value = std::variant<engine::Dudezodazoz, CommandError>;

  // False (the value dropped) when the cell was set already.
  bool set(Value value) { return value_.set(std::move(value)); }
  // Empty: "core_unavailable" / "the audio core is still starting".
  EngineAccess get() const;
  // The stored start error, if that is what the cell holds.
  std::optional<CommandError> error() const;

 private:
  util::SetOnce<Value> value_;
};

}  // namespace korvale::app
