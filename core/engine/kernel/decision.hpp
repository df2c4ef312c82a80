#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/role/action.hpp"
#include "core/role/facts.hpp"
#include "core/role/role_state.hpp"

namespace korvale::engine {

// A decision of the role state machine: runs under the state lock with the facts of that
// moment, changes the role state and says what the engine is to do (and log) afterwards.
using Decider = std::function<role::Decision(role::RoleState&, const role::Facts&)>;

// What became of a decision handed to drive_in.
enum class Driven : std::uint8_t {
  decided,         // the decision ran and its actions were carried out
  superseded,      // a newer local action came after the request: nothing decided
  previous_login,  // the reply belongs to an older login: dropped
  stopped,         // the engine is stopping: nothing decided
};

class Core;
struct State;

// The facts the decisions read. `state` is the state locked by the caller. Takes the sinks lock
// and, inside it, each sender's status lock.
role::Facts facts(const Core& core, const State& state);

// The caller holds the action lock. Under the state lock: none when `login_generation` is
// given and no longer current ("reply of a previous login dropped"), else the decider's actions
// with the facts of now. Lines are logged after the state lock is released. The caller executes
// the actions.
std::optional<std::vector<role::Action>> decide(Core& core,
                                                std::optional<std::uint64_t> login_generation,
                                                const Decider& decider);
// Decides on a reply and executes the actions under the action lock, with the state lock
// released: nothing runs for an older login (when `login_generation` is given), for a request
// overtaken by a local action (when `stamp`, local_action_seq as it was sent, is given and no
// longer current) or once the engine is stopping. Blocking: from a task through run_blocking.
Driven drive_in(Core& core, std::optional<std::uint64_t> login_generation,
                std::optional<std::uint64_t> stamp, Decider decider);
// drive_in of reconcile for the login.
Driven reconcile_in(Core& core, std::uint64_t login_generation);
// reconcile as a Decider, for decide.
role::Decision reconcile_decision(role::RoleState& role_state, const role::Facts& facts);

}  // namespace korvale::engine
