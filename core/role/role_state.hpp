#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/role.hpp"
#include "core/backend/desired.hpp"
#include "core/backend/handover.hpp"
#include "core/json/json.hpp"

namespace korvale::role {

// This device's side of the cloud-mode role protocol with the service. Its nine saved fields
// stand flat among the state file's own keys; it has no key of its own there. Lives inside the
// engine state, under the engine's state lock.
struct RoleState {
  api::Role role = api::Role::Standby;
  bool local_stop = false;           // the user stopped this device at the device
  bool local_stop_reported = false;  // the service has seen the local stop
  std::optional<backend::Desired> desired;
  std::uint64_t desired_rev = 0;
  std::uint64_t applied_rev = 0;  // newest desired revision handled
  std::vector<std::string> executed_commands;
  std::optional<backend::Transition> transition;
  std::optional<backend::TransitionAck> transition_ack;
  // Counter of local actions that change the role; never saved, 0 after loading.
  std::uint64_t local_action_seq = 0;

  bool operator==(const RoleState&) const = default;

  // The saved fields, in the order they are written.
  static auto json_fields() {
    using R = RoleState;
    constexpr auto kKeep = json::Missing::keep_default;
    return std::tuple{json::field("role", &R::role, kKeep),
                      json::field("local_stop", &R::local_stop, kKeep),
                      json::field("local_stop_reported", &R::local_stop_reported, kKeep),
                      json::field("desired", &R::desired),
                      json::field("desired_rev", &R::desired_rev, kKeep),
                      json::field("applied_rev", &R::applied_rev, kKeep),
                      json::field("executed_commands", &R::executed_commands, kKeep),
                      json::field("transition", &R::transition),
                      json::field("transition_ack", &R::transition_ack)};
  }
};

// Reads the saved fields from the members that the state file's own reader set aside into a
// fresh record: a missing key keeps its default, other keys are ignored, a repeated one fails.
json::Status read_flat(const std::vector<const json::Value::Member*>& members, RoleState& out);

// Writes the saved fields as members of an object that the caller has opened.
void write_flat(json::Writer& w, const RoleState& state);

}  // namespace korvale::role
