#pragma once
#include <cstdint>
#include <functional>

#include "core/role/action.hpp"
#include "core/role/facts.hpp"
#include "core/role/role_state.hpp"

namespace korvale::engine {

// A decision of the role state machine: runs under the state lock with the facts of that
// moment, changes the role state and says what the engine is to do (and log) afterwards.
using Decider = std::function<role::Decision(role::RoleState&, const role::Facts&)>;

// What became of a decision handed to Core::drive_in.
enum class Driven : std::uint8_t {
  decided,         // the decision ran and its actions were carried out
  superseded,      // a newer local action came after the request: nothing decided
  previous_login,  // the reply belongs to an older login: dropped
  stopped,         // the engine is stopping: nothing decided
};

}  // namespace korvale::engine
