#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/role.hpp"
#include "core/backend/desired.hpp"
#include "core/backend/handover.hpp"
#include "core/backend/heartbeat_reply.hpp"
#include "core/json/json.hpp"
#include "core/role/action.hpp"
#include "core/role/facts.hpp"
#include "core/role/heartbeat_sent.hpp"

namespace korvale::role {

// This device's side of the cloud-mode role protocol with the service. Its nine saved fields
// stand flat among the state file's own keys; it has no key of its own there. Lives inside the
// engine state, under the engine's state lock.
// The decisions below are pure: they change this record and return the actions for the engine
// to carry out (and the lines to log) after the state lock is released.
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

  // Brings role and sinks into line, e.g. after start-up or a new configuration.
  std::vector<Action> reconcile(const Facts& facts);
  // A desired state of the service with its revision; each revision is handled once.
  Decision apply_desired(std::uint64_t rev, const backend::Desired& desired, const Facts& facts);
  // A heartbeat reply of the current login whose report no local action has overtaken.
  Decision on_heartbeat_reply(const backend::HeartbeatReply& reply, const HeartbeatSent& sent,
                              const Facts& facts);
  // A go-on-air reply; `stamp` is local_action_seq as the request started, `granted` whether
  // the reply gives the air to this device.
  Decision on_go_on_air_ok(std::uint64_t stamp, bool granted, const Facts& facts);
  // Brings transition_ack up to date before a heartbeat; true when it changed.
  bool refresh_ack(const Facts& facts);
  // The user stopped this device.
  std::vector<Action> on_local_stop();
  // Another device identity: every saved field back to its default.
  void reset_for_new_device();
  // Whether a start now takes the air from a device that has released it.
  bool take() const;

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
