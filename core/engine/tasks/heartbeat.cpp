/*
 * Runs the heartbeat as one loop, so reports never overlap: a turn sends a report, digests the
 * reply and returns the delay that the following wait uses. Blocking work, meaning the report with
 * its possible save and the role decision, goes to the blocking pool. A reply is used in two
 * steps: programme and configuration news are taken under the state lock, then the role state
 * decides on the rest. Login generation and local action number travel along, so a reply overtaken
 * by a new login or a local action can be told apart.
 */
#include "core/engine/tasks/heartbeat.hpp"
#include "core/engine/kernel/decision.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "core/engine/flows/config_fetch.hpp"
#include "core/engine/kernel/core.hpp"
#include "core/engine/kernel/service_call.hpp"
#include "core/log/log.hpp"

namespace korvale::engine {

namespace {

using ms = Timing::ms;

constexpr std::string_view kTarget = "core";

// Ends the heartbeat's wait when the engine stops: the wait itself looks at the wake alone.
asio::awaitable<void> forward_stop(std::shared_ptr<Notify> stop, std::shared_ptr<Notify> wake) {
  co_await stop->wait();
  wake->notify();
}

}  // namespace

Timing::ms Heartbeat::interval(const Timing& timing, std::optional<double> seconds) {
  // A service that names nothing usable (absent, not a number) gets the default pace; an
  // infinite one is clamped like any other.
  if (!seconds || std::isnan(*seconds)) return timing.heartbeat_default;
  const double wanted = *seconds * 1000.0;
  // Zero, negative values and minus infinity end here. The upper clamp follows before the
  // rounding, so `llround` never gets a value too large for it. For example, 2.5 s becomes 2500 ms
  // if that lies between the bounds.
  if (!(wanted > static_cast<double>(timing.heartbeat_min.count()))) return timing.heartbeat_min;
  if (wanted >= static_cast<double>(timing.heartbeat_max.count())) return timing.heartbeat_max;
  return ms(std::llround(wanted));
}

Heartbeat::Report Heartbeat::build(Core& core) {
  // The audio engine's own lock is taken before the state lock, never inside it.
  const auto& audio = core.audio();
  const auto& options = core.options();
  std::optional<api::InputStatus> input;
  api::Levels levels;
  if (audio) {
    input = audio->input_status();
    levels = audio->summary_levels();
  }

  std::optional<backend::TransitionAck> changed_ack;
  bool ack_changed = false;
  auto built = core.with_state([&](State& s) {
    auto& role_state = s.persisted.role_state;
    const auto facts = engine::facts(core, s);
    ack_changed = role_state.refresh_ack(facts);
    // Copied out so that the logging and the save can happen after the state lock is released.
    changed_ack = role_state.transition_ack;

    Report out;
    auto& r = out.request;
    r.app_version = options.app_version;
    r.os = options.os;
    if (s.persisted.config) r.config_version = s.persisted.config->config_version;
    // Nothing goes out before it is saved: the revision and the stop as last written.
    r.applied_rev = std::min(role_state.applied_rev, s.saved_applied_rev);
    // With revision 7 applied but 6 last written, the report says 6.
    r.role = role_state.role;
    r.local_stop = role_state.local_stop && s.saved_local_stop;
    r.executed_commands = role_state.executed_commands;
    r.transition_ack = role_state.transition_ack;
    if (input) {
      r.input.device = input->device;
      r.input.state = input->state;
    }
    r.input.devices = s.device_names;
    {
      const auto& sinks = core.sinks();
      // Taken inside the state lock. Code that needs both must keep this order, or two threads
      // could block each other.
      auto guard = util::lock(sinks.mutex());
      r.sinks.reserve(sinks.senders().size());
      for (const auto& sink : sinks.senders())
        r.sinks.push_back(backend::SinkWire::from(sink->status(false)));
    }
    if (audio) r.levels = backend::LevelsWire::from(levels);
    r.title = s.title.current;

    // A record of what this report claimed. The state may move on while the call is under way, and
    // the reply has to be judged against what the service was told.
    out.sent = {.applied_rev = r.applied_rev,
                .local_stop = r.local_stop,
                .go_on_air_inflight = s.go_on_air_inflight != 0,
                .local_action_seq = role_state.local_action_seq};
    return out;
  });
  if (ack_changed && changed_ack) {
    log::with(log::Level::info, kTarget, "handover acknowledgement",
              {{"transition", changed_ack->id},
               {"state", std::string(backend::log_name(changed_ack->state))}});
  }
  // A failed save is shown and retried by the save itself.
  if (ack_changed) (void)persist(core);
  return built;
}

asio::awaitable<void> Heartbeat::sleep_or_wake(std::shared_ptr<Heartbeat> heartbeat,
                                               Timing::ms delay) {
  const auto& self = heartbeat->core_;
  const auto& stop = self->stop_notify();
  // The exchange lets just the first wait start the forwarder; otherwise every wait would leave
  // one more coroutine waiting for the stop.
  if (!heartbeat->stop_forwarded_.exchange(true) && self->handle()) {
    self->handle()->spawn(forward_stop(stop, self->wake()));
  }
  if (stop->stopped()) co_return;
  (void)co_await self->wake()->sleep_or_wake(delay);
}

asio::awaitable<Timing::ms> Heartbeat::turn(std::shared_ptr<Heartbeat> heartbeat) {
  // An own reference keeps the core alive across every suspension below.
  const std::shared_ptr<Core> self = heartbeat->core_;
  const RuntimeHandle handle = *self->handle();
  const Timing& timing = self->timing();
  struct Login {
    std::optional<ServiceLogin> login;
    bool config_due = false;
  };
  // Login and due flag are read in one section, so they belong to the same moment.
  auto due = self->with_state([](const State& s) {
    Login l;
    if (!s.standalone()) l.login = ServiceLogin::of(s);
    l.config_due = s.config_due;
    return l;
  });
  // In standalone mode, or without a usable login, nothing is sent; the loop just looks again
  // after the idle delay.
  if (!due.login) co_return timing.heartbeat_idle;
  const ServiceLogin login = *due.login;

  if (due.config_due) {
    // Its outcome is recorded by the fetch; the report goes out regardless.
    auto fetched = self->start_task(&flows::fetch_config, login.token, login.generation);
    (void)co_await fetched.wait();
  }

  auto build_report = [self] { return build(*self); };
  auto built = co_await handle.run_blocking(build_report);
  // Taken over in the section that decides whether the reply is still our login's.
  bool config_stale = false;
  // An error reply leaves the state untouched. The configuration is stale when the service
  // announces a version and none is cached or the cached one differs: 5 announced against 4 cached
  // leads to a fetch, no announcement does not. The local flag carries this out of the lock to the
  // fetch below.
  auto take = [&config_stale](State& s, const auto& reply) {
    if (!reply) return;
    s.backend.revoked = false;
    s.programme = reply->programme;
    const auto& announced = reply->config_version;
    const auto& cached = s.persisted.config;
    if (announced && (!cached || cached->config_version != *announced)) {
      s.config_stale = true;
      config_stale = true;
    }
  };
  auto outcome = co_await call_service_taking(
      self, login, "heartbeat", take, &backend::BackendClient::heartbeat, std::move(built.request));
  self->mark_dirty();
  if (outcome.stale) co_return timing.retry_stale;
  // Its error is shown by the backend status; the report only needs the delay.
  if (!outcome.reply) co_return outcome.reply.error().retry;
  auto& reply = outcome.reply;

  if (config_stale) {
    auto fetched = self->start_task(&flows::fetch_config, login.token, login.generation);
    (void)co_await fetched.wait();
  }
  if (self->stopping()) co_return timing.retry_stale;

  // Must be read before the reply is moved into the decider.
  const auto next = interval(timing, reply->next_heartbeat_s);
  Decider decider = [answer = std::move(*reply), sent = built.sent](role::RoleState& role_state,
                                                                    const role::Facts& facts) {
    return role_state.on_heartbeat_reply(answer, sent, facts);
  };
  const std::optional<std::uint64_t> generation = login.generation;
  const std::optional<std::uint64_t> stamp = built.sent.local_action_seq;
  // The generation and action number from the time of the report go along, so the outcome can tell
  // a decision from a reply that came too late.
  const Driven driven = co_await handle.run_blocking(core_step<&drive_in>, self, generation, stamp,
                                                     std::move(decider));
  self->mark_dirty();
  switch (driven) {
    case Driven::decided:
      break;
    case Driven::superseded:
      // A local action came in between, so the service's pace is dropped for the delay set for
      // this case.
      co_return timing.heartbeat_superseded;
    case Driven::previous_login:
    case Driven::stopped:
      co_return timing.retry_stale;
  }
  co_return next;
}

asio::awaitable<void> Heartbeat::run(std::shared_ptr<Core> core) {
  const auto heartbeat = std::make_shared<Heartbeat>(core);
  const auto& self = heartbeat->core_;
  while (!self->stopping()) {
    auto next_turn = turn(heartbeat);
    const Timing::ms delay = co_await std::move(next_turn);
    // The stop may have come during the turn; checking here avoids starting another wait.
    if (self->stopping()) break;
    log::with(log::Level::debug, kTarget, "next heartbeat",
              {{"in_ms", std::to_string(delay.count())}});
    auto wait = sleep_or_wake(heartbeat, delay);
    co_await std::move(wait);
  }
  log::with(log::Level::debug, kTarget, "task ended", {{"task", "heartbeat"}});
}

}  // namespace korvale::engine
