/*
 * Decides what a device should do about being on air, by updating the role state and returning a
 * list of actions rather than acting itself. A heartbeat reply first settles the local stop, the
 * hand-over and the commands, and then passes a desired state on to the revision step. Local stops
 * and go-on-air replies are ordered by a shared counter, so a late reply cannot undo a newer stop.
 * Reconciling compares the role with the facts and gives the start or stop that is missing, while
 * the acknowledgement is derived separately from the hand-over and the facts.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "core/role/role_state.hpp"

namespace korvale::role {
namespace {

using api::Role;
using api::TransitionPart;
using api::TransitionState;
using backend::AckState;
using backend::TransitionAck;

constexpr std::string_view kTarget = "role";

log::Entry line(log::Level level, std::string message, std::vector<log::Field> fields = {}) {
  return {level, std::string(kTarget), std::move(message), std::move(fields)};
}

log::Entry rev_line(std::string message, std::uint64_t rev) {
  return line(log::Level::info, std::move(message), {{"rev", std::to_string(rev)}});
}

bool gives_or_takes(std::optional<TransitionPart> part) {
  return part == TransitionPart::Release || part == TransitionPart::Take;
}

bool on_air_streaming(const RoleState& s, const Facts& f) {
  return s.role == Role::OnAir && f.sinks_running;
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::ranges::find(ids, id) != ids.end();
}

}  // namespace

bool RoleState::take() const {
  return transition && transition->state == TransitionState::Released &&
         gives_or_takes(transition->your_part);
}

std::vector<Action> RoleState::reconcile(const Facts& facts) {
  // Comes first, or a stopped device that is ready to stream would be started by the next check.
  if (role == Role::OnAir && local_stop) {
    role = Role::Standby;
    std::vector<Action> actions{Persist{}};
    if (facts.sinks_running) actions.emplace_back(StopSinks{});
    return actions;
  }
  // A required update is not looked at, so a device already on air resumes.
  if (role == Role::OnAir && !facts.sinks_running && facts.can_stream && !facts.maintenance) {
    return {StartSinks{take()}};
  }
  if (role == Role::Standby && facts.sinks_running) return {StopSinks{}};
  return {};
}

Decision RoleState::apply_desired(std::uint64_t rev, const backend::Desired& d,
                                  const Facts& facts) {
  Decision out;
  // Revisions only move forward: with 5 applied, 5 or 4 changes nothing.
  if (rev <= applied_rev) return out;
  const bool stop_unreported = local_stop && !local_stop_reported;
  if (d.role == Role::OnAir && facts.maintenance && !stop_unreported &&
      !on_air_streaming(*this, facts)) {
    // Not handled: the service sends the revision again once the reservation has ended.
    out.logs.push_back(rev_line("maintenance reservation held: on-air revision deferred", rev));
    // Neither `desired` nor `applied_rev` has moved, so the same revision passes the first check
    // when it comes again.
    return out;
  }
  // Stored even if the role change is refused below, so gain and input still follow the service.
  desired = d;
  desired_rev = rev;
  auto& actions = out.actions;
  actions.insert(actions.end(), {Persist{}, SetGain{d.gain_db}, SetInput{d.input_device}});
  if (d.role == Role::Standby) {
    if (role != Role::Standby || facts.sinks_running) {
      role = Role::Standby;
      actions.insert(actions.end(), {Persist{}, StopSinks{}});
      if (transition && transition->state == TransitionState::Requested) {
        actions.emplace_back(HeartbeatNow{});
      }
    }
  } else if (stop_unreported) {
    // The role stays, yet the revision counts as applied below and is not tried again once the
    // stop is lifted.
    out.logs.push_back(rev_line("stopped locally: on-air revision ignored", rev));
  } else if (role == Role::Standby && facts.update_required) {
    actions.emplace_back(Notice{api::CoreError(api::CoreError::Code::UpdateRequired)});
  } else {
    // A stop that is still set here was reported, so the newer wish may lift it.
    if (local_stop) {
      local_stop = false;
      local_stop_reported = false;
    }
    if (!on_air_streaming(*this, facts)) {
      role = Role::OnAir;
      actions.emplace_back(Persist{});
      // Otherwise the role waits until `reconcile` sees that streaming is possible.
      if (facts.can_stream) actions.emplace_back(StartSinks{take()});
    }
  }
  applied_rev = rev;
  actions.emplace_back(Persist{});
  return out;
}

Decision RoleState::on_heartbeat_reply(const backend::HeartbeatReply& reply,
                                       const HeartbeatSent& sent, const Facts& facts) {
  bool changed = false;
  if (!sent.go_on_air_inflight && sent.local_stop && local_stop && !local_stop_reported) {
    // The stop counts as seen unless the reply wants the device on air by a revision newer
    // than the one reported beside the stop.
    const auto& d = reply.desired;
    // Example: revision 5 was reported with the stop and the reply wants on air by 6. The stop
    // stays unreported and 6 is ignored but applied; if the next heartbeat reports 6, a reply with
    // 6 marks the stop as seen.
    if (!d || d->role == Role::Standby || reply.desired_rev <= sent.applied_rev) {
      local_stop_reported = true;
      changed = true;
    }
  }

  const auto& t = reply.transition;
  if (t && api::is_under_way(t->state)) {
    if (transition != t) {
      transition = t;
      changed = true;
    }
  } else if (transition) {
    transition.reset();
    changed = true;
  }

  // Runs after the transition is updated, so the acknowledgement is judged against the new one.
  if (transition_ack && (!transition || transition->id != transition_ack->id ||
                         !gives_or_takes(transition->your_part))) {
    transition_ack.reset();
    changed = true;
  }

  const auto listed = [&](const std::string& id) {
    return std::ranges::any_of(reply.commands, [&](const auto& c) { return c.id == id; });
  };
  // Forgetting unlisted ids keeps the record short; an id that came back later would be carried
  // out again.
  if (std::erase_if(executed_commands, [&](const auto& id) { return !listed(id); }) > 0) {
    changed = true;
  }
  std::vector<const backend::Command*> fresh;
  for (const auto& c : reply.commands) {
    // Ids added in this loop are found too, so a command listed twice runs once.
    if (contains(executed_commands, c.id)) continue;
    executed_commands.push_back(c.id);
    fresh.push_back(&c);
  }

  Decision out;
  // Saved ahead of a restart; otherwise the command's id could be lost and the restart repeated.
  if (changed || !fresh.empty()) out.actions.emplace_back(Persist{});
  for (const auto* c : fresh) {
    if (c->type == "restart") {
      out.actions.emplace_back(Restart{});
    } else {
      out.logs.push_back(
          line(log::Level::warn, "unknown command ignored", {{"command", log::escape(c->type)}}));
    }
  }
  if (reply.desired) {
    // `take()` in there already sees the transition of this reply.
    auto more = apply_desired(reply.desired_rev, *reply.desired, facts);
    std::ranges::move(more.actions, std::back_inserter(out.actions));
    std::ranges::move(more.logs, std::back_inserter(out.logs));
  }
  return out;
}

Decision RoleState::on_go_on_air_ok(std::uint64_t stamp, bool granted, const Facts& facts) {
  Decision out;
  if (stamp != local_action_seq) {
    out.logs.push_back(
        line(log::Level::info, "go-on-air reply superseded by a newer local action: ignored"));
    return out;
  }
  out.actions.emplace_back(Persist{});
  local_stop = false;
  local_stop_reported = false;
  if (granted && !facts.maintenance && !on_air_streaming(*this, facts)) {
    role = Role::OnAir;
    out.actions.emplace_back(Persist{});
    if (facts.can_stream) out.actions.emplace_back(StartSinks{false});
  }
  out.actions.emplace_back(HeartbeatNow{});
  return out;
}

// Works out the acknowledgement the facts justify now. If there is none, an existing one is kept
// while its hand-over still concerns this device, so "connected" survives a dropped sink. Returns
// whether anything changed.
bool RoleState::refresh_ack(const Facts& facts) {
  std::optional<TransitionAck> wanted;
  if (transition) {
    const auto& t = *transition;
    if (t.state == TransitionState::Requested && t.your_part == TransitionPart::Release &&
        role == Role::Standby && !facts.sinks_running && !facts.role_unsaved) {
      wanted = TransitionAck{t.id, AckState::Released};
    } else if (t.state == TransitionState::Released && gives_or_takes(t.your_part) &&
               role == Role::OnAir && facts.connected_sinks >= 1 && !facts.maintenance) {
      wanted = TransitionAck{t.id, AckState::Connected};
    }
  }
  if (wanted) {
    if (transition_ack == wanted) return false;
    transition_ack = std::move(wanted);
    return true;
  }
  if (!transition_ack) return false;
  // The "released" acknowledgement must never reach the service before the standby role is
  // saved, so an unsaved role withdraws it.
  const bool keep = transition && transition->id == transition_ack->id &&
                    gives_or_takes(transition->your_part) &&
                    !(transition_ack->state == AckState::Released && facts.role_unsaved);
  if (keep) return false;
  transition_ack.reset();
  return true;
}

std::vector<Action> RoleState::on_local_stop() {
  // Makes replies to earlier go-on-air requests stale.
  ++local_action_seq;
  role = Role::Standby;
  local_stop = true;
  local_stop_reported = false;
  return {Persist{}, StopSinks{}, HeartbeatNow{}};
}

void RoleState::reset_for_new_device() {
  // The counter survives the reset and moves on, or a reply stamped before it could match again.
  const auto seq = local_action_seq;
  *this = RoleState{};
  local_action_seq = seq + 1;
}

}  // namespace korvale::role
