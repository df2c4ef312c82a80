#include <utility>

#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/decision.hpp"
#include "core/engine/kernel/executor.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {
namespace {

constexpr std::string_view kTarget = "core";

struct Verdict {
  Driven outcome = Driven::decided;
  role::Decision decision;
};

// Under the state lock: the decision on the role state with the facts of this moment, unless
// the reply belongs to an older login or a newer local action overtook it. Its lines are
// logged once the lock is released.
Verdict judge(Core& core, std::optional<std::uint64_t> login_generation,
              std::optional<std::uint64_t> stamp, const Decider& decider) {
  auto verdict = core.with_state([&](State& s) -> Verdict {
    if (login_generation && *login_generation != s.login_generation) {
      return {Driven::previous_login, {}};
    }
    auto& role_state = s.persisted.role_state;
    if (stamp && *stamp != role_state.local_action_seq) return {Driven::superseded, {}};
    const auto facts = engine::facts(core, s);
    return {Driven::decided, decider(role_state, facts)};
  });
  if (verdict.outcome == Driven::previous_login) {
    log::info(kTarget, "reply of a previous login dropped");
  }
  verdict.decision.emit_logs();
  return verdict;
}

}  // namespace

role::Facts facts(const Core& core, const State& state) {
  role::Facts facts;
  core.sinks().with_senders([&](const std::vector<SinkPtr>& senders) {
    facts.sinks_running = !senders.empty();
    for (const auto& sink : senders) facts.connected_sinks += sink->is_connected() ? 1 : 0;
  });
  const auto& saved = state.persisted;
  facts.update_required = state.update_required;
  facts.can_stream = !core.passive() && state.token && saved.config && state.source_password &&
                     !state.config_stale && !saved.channel_pending && !state.channel_switching;
  facts.maintenance = state.maintenance;
  facts.role_unsaved = saved.role_state.role != state.saved_role ||
                       saved.role_state.local_stop != state.saved_local_stop;
  return facts;
}

role::Decision reconcile_decision(role::RoleState& role_state, const role::Facts& facts) {
  return role::Decision{role_state.reconcile(facts), {}};
}

std::optional<std::vector<role::Action>> decide(Core& core,
                                                std::optional<std::uint64_t> login_generation,
                                                const Decider& decider) {
  auto verdict = judge(core, login_generation, std::nullopt, decider);
  if (verdict.outcome != Driven::decided) return std::nullopt;
  return std::move(verdict.decision.actions);
}

Driven drive_in(Core& core, std::optional<std::uint64_t> login_generation,
                std::optional<std::uint64_t> stamp, Decider decider) {
  // Once the engine is stopping nothing is decided.
  const auto driven = core.with_action([&] {
    auto verdict = judge(core, login_generation, stamp, decider);
    // An empty list runs too: execute does nothing for it.
    if (verdict.outcome == Driven::decided) execute(core, verdict.decision.actions);
    return verdict.outcome;
  });
  return driven.value_or(Driven::stopped);
}

Driven reconcile_in(Core& core, std::uint64_t login_generation) {
  return drive_in(core, login_generation, std::nullopt, &reconcile_decision);
}

}  // namespace korvale::engine
